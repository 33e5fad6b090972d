// What the parts of the emulated player share to answer command blocks: the
// opcodes and vendor sub-commands it knows, its sense conditions, and the
// big-endian fields of blocks and answers. Internal to emulator/: the player
// decodes blocks with its own code, never with protocol/'s.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/sim/scsi_target.h"

namespace emu::scsi {

// Opcodes (block byte 0).
namespace op {
inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kReadCapacity = 0x25;
inline constexpr std::uint8_t kRead10 = 0x28;
inline constexpr std::uint8_t kWrite10 = 0x2A;
inline constexpr std::uint8_t kSynchronizeCache10 = 0x35;
// The vendor command set: a receiving and a sending opcode, in the current
// form and in the older one (the first and last of the vendor range).
inline constexpr std::uint8_t kVendorReceiveOlder = 0xC2;
inline constexpr std::uint8_t kVendorReceive = 0xC4;
inline constexpr std::uint8_t kVendorSend = 0xC5;
inline constexpr std::uint8_t kVendorFirst = 0xC2;
inline constexpr std::uint8_t kVendorLast = 0xC5;
}  // namespace op

inline bool IsVendorOpcode(std::uint8_t opcode) { return opcode >= op::kVendorFirst && opcode <= op::kVendorLast; }

// Every vendor block is this long; the sub-command is its byte 1.
inline constexpr std::uint32_t kVendorBlockLength = 16;
inline constexpr std::uint32_t kLongestBlock = 16;

// Vendor sub-commands (block byte 1).
namespace sub {
inline constexpr std::uint8_t kMediaInfo = 0x02;
inline constexpr std::uint8_t kDriveTable = 0x05;
inline constexpr std::uint8_t kAllocate = 0x06;
inline constexpr std::uint8_t kEraseMedia = 0x07;
inline constexpr std::uint8_t kDriveInfo = 0x12;
inline constexpr std::uint8_t kReadSectors = 0x13;
inline constexpr std::uint8_t kSetDriveInfo = 0x20;
inline constexpr std::uint8_t kWriteSectors = 0x23;
inline constexpr std::uint8_t kEraseDrive = 0x2F;
inline constexpr std::uint8_t kChipRevision = 0x30;
inline constexpr std::uint8_t kChipReset = 0x31;
}  // namespace sub

// A sense condition: key, additional sense code and its qualifier. The
// player reports the standard conditions with key 5 (ILLEGAL REQUEST), also
// "not ready" and "medium not present", and its own refusals with key 9
// and a device error code.
struct SenseCondition {
  std::uint8_t key, asc, ascq;
};
inline constexpr SenseCondition kInvalidOpcode{0x05, 0x20, 0x00};
inline constexpr SenseCondition kInvalidFieldInCdb{0x05, 0x24, 0x00};
inline constexpr SenseCondition kNotReady{0x05, 0x04, 0x00};
inline constexpr SenseCondition kMediumNotPresent{0x05, 0x3A, 0x00};
inline constexpr SenseCondition kBlockOutOfRange{0x05, 0x21, 0x00};
inline constexpr std::uint8_t kVendorSenseKey = 0x09;
// Sense byte 13 of a vendor refusal that the host must read as "vendor
// sense" rather than a device error code's low byte.
inline constexpr std::uint8_t kVendorQualifier = 0x07;

inline plat::sim::ScsiOutcome Refuse(SenseCondition condition) {
  plat::sim::ScsiOutcome o;
  o.status = plat::sim::kScsiCheckCondition;
  o.sense = plat::sim::FixedSense(condition.key, condition.asc, condition.ascq);
  return o;
}

// A refusal of the player's own: key 9, the device error code in sense bytes
// 12 and 13.
inline plat::sim::ScsiOutcome DeviceError(std::uint16_t code) {
  return Refuse({kVendorSenseKey, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)});
}

// The field of the block a refusal points at: the byte, and the bit when
// one bit is refused (a reserved bit set) rather than the byte's value.
struct FieldPointer {
  std::uint16_t byte = 0;
  std::optional<std::uint8_t> bit;
};

// Fixed sense bytes 15-17, the sense-key-specific field pointer: SKSV (byte
// 15 bit 7), C/D (bit 6: the field is in the command block), BPV (bit 3) with
// the bit pointer (bits 0-2), and the byte (16-17), so that the host sees
// which field was refused.
inline constexpr std::uint8_t kSksv = 0x80;
inline constexpr std::uint8_t kInCommandBlock = 0x40;
inline constexpr std::uint8_t kBitPointerValid = 0x08;

inline plat::sim::ScsiOutcome PointAt(plat::sim::ScsiOutcome o, FieldPointer at) {
  if (o.sense.size() < 18) return o;
  o.sense[15] = static_cast<std::uint8_t>(kSksv | kInCommandBlock | (at.bit ? kBitPointerValid | (*at.bit & 0x07) : 0));
  o.sense[16] = static_cast<std::uint8_t>(at.byte >> 8);
  o.sense[17] = static_cast<std::uint8_t>(at.byte);
  return o;
}

// The field a refusal points at in the command block, if it points at one.
inline std::optional<FieldPointer> PointedField(const plat::sim::ScsiOutcome& o) {
  if (o.status != plat::sim::kScsiCheckCondition || o.sense.size() < 18) return std::nullopt;
  if ((o.sense[15] & (kSksv | kInCommandBlock)) != (kSksv | kInCommandBlock)) return std::nullopt;
  FieldPointer at;
  at.byte = static_cast<std::uint16_t>((o.sense[16] << 8) | o.sense[17]);
  if (o.sense[15] & kBitPointerValid) at.bit = static_cast<std::uint8_t>(o.sense[15] & 0x07);
  return at;
}

inline std::uint64_t Be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

inline void PutBe(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

// A data-in answer: as much of it as the host made room for.
inline plat::sim::ScsiOutcome Answer(const plat::sim::ScsiCommand& c, const std::uint8_t* data, std::uint32_t size) {
  plat::sim::ScsiOutcome o;
  const std::uint32_t n = std::min(size, c.dataLength);
  if (n != 0) std::memcpy(c.data, data, n);
  o.transferred = n;
  return o;
}

}  // namespace emu::scsi
