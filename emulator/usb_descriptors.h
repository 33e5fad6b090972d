// The player's USB identity: its vendor and product ids and the descriptors
// it answers GET_DESCRIPTOR with, in mass-storage mode (one interface of the
// mass-storage class, SCSI transparent command set, bulk-only transport, a
// bulk IN and a bulk OUT endpoint) and in recovery mode (the chip's boot ROM:
// one vendor-specific interface with a single bulk OUT endpoint that takes
// the boot image). The serial number string is the player's serial, which is
// what the host's device instance id ends with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/player_state.h"

namespace emu::usb {

inline constexpr std::uint16_t kVendorId = 0x4B56;
inline constexpr std::uint16_t kMassStorageProductId = 0x0101;
inline constexpr std::uint16_t kRecoveryProductId = 0x0102;

// Endpoint addresses.
inline constexpr std::uint8_t kBulkIn = 0x81;
inline constexpr std::uint8_t kBulkOut = 0x02;
inline constexpr std::uint8_t kRecoveryOut = 0x01;

inline constexpr std::uint16_t kBulkPacketSize = 512;  // high speed
inline constexpr std::uint8_t kControlPacketSize = 64;

// Interface class, subclass and protocol.
inline constexpr std::uint8_t kMassStorageClass = 0x08;
inline constexpr std::uint8_t kScsiTransparent = 0x06;
inline constexpr std::uint8_t kBulkOnly = 0x50;
inline constexpr std::uint8_t kVendorSpecificClass = 0xFF;

struct Endpoint {
  std::uint8_t address;
  std::uint16_t maxPacket;
};

class UsbIdentity {
 public:
  // The identity of a player in the mode its state gives.
  explicit UsbIdentity(const PlayerState& state);

  bool Recovery() const { return recovery_; }
  std::uint16_t ProductId() const { return recovery_ ? kRecoveryProductId : kMassStorageProductId; }
  // bcdDevice: the product revision ("1.05" gives 0x0105).
  std::uint16_t DeviceRelease() const { return release_; }
  std::uint8_t InterfaceClass() const { return recovery_ ? kVendorSpecificClass : kMassStorageClass; }
  std::uint8_t InterfaceSubClass() const { return recovery_ ? 0 : kScsiTransparent; }
  std::uint8_t InterfaceProtocol() const { return recovery_ ? 0 : kBulkOnly; }
  std::vector<Endpoint> Endpoints() const;

  std::vector<std::uint8_t> DeviceDescriptor() const;
  std::vector<std::uint8_t> ConfigurationDescriptor() const;
  // String descriptor `index` (0: the language list), or none.
  std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index) const;

 private:
  bool recovery_;
  std::uint16_t release_ = 0x0100;
  std::string manufacturer_, product_, serial_;
};

}  // namespace emu::usb
