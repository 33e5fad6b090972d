// Sense data: what a device sends with a CHECK CONDITION to say why it
// failed a command, in either of the two formats SCSI defines, fixed
// (response codes 70h and 71h) and descriptor (72h and 73h). A disk on
// Linux may answer in either, so every reader goes through ReadSense, and
// the targets that answer build their sense with FixedSense or
// DescriptorSense.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace plat::devices {

// Sense keys (the low four bits of the key field).
namespace sense_key {
inline constexpr std::uint8_t kNoSense = 0x0;
inline constexpr std::uint8_t kRecoveredError = 0x1;
inline constexpr std::uint8_t kNotReady = 0x2;
inline constexpr std::uint8_t kMediumError = 0x3;
inline constexpr std::uint8_t kHardwareError = 0x4;
inline constexpr std::uint8_t kIllegalRequest = 0x5;
inline constexpr std::uint8_t kUnitAttention = 0x6;
inline constexpr std::uint8_t kDataProtect = 0x7;
inline constexpr std::uint8_t kBlankCheck = 0x8;
inline constexpr std::uint8_t kVendorSpecific = 0x9;
inline constexpr std::uint8_t kCopyAborted = 0xA;
inline constexpr std::uint8_t kAbortedCommand = 0xB;
inline constexpr std::uint8_t kVolumeOverflow = 0xD;
inline constexpr std::uint8_t kMiscompare = 0xE;
}  // namespace sense_key

// Response codes (byte 0 without its top bit): the format, and whether the
// sense is about this command (current) or an earlier one (deferred).
namespace sense_response {
inline constexpr std::uint8_t kFixedCurrent = 0x70;
inline constexpr std::uint8_t kFixedDeferred = 0x71;
inline constexpr std::uint8_t kDescriptorCurrent = 0x72;
inline constexpr std::uint8_t kDescriptorDeferred = 0x73;
}  // namespace sense_response

// Additional sense codes that the program reads or its simulated disks send.
namespace sense_code {
inline constexpr std::uint8_t kLogicalUnitNotReady = 0x04;
inline constexpr std::uint8_t kUnrecoveredReadError = 0x11;
inline constexpr std::uint8_t kInvalidOpcode = 0x20;
inline constexpr std::uint8_t kLbaOutOfRange = 0x21;
inline constexpr std::uint8_t kInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kMediumMayHaveChanged = 0x28;  // not ready to ready change
inline constexpr std::uint8_t kMediumNotPresent = 0x3A;
}  // namespace sense_code

// What one piece of sense data says. Bytes too few to hold a key, or with a
// response code of neither format, are no sense: present false, all fields 0.
struct SenseData {
  bool present = false;
  std::uint8_t responseCode = 0;  // one of sense_response
  std::uint8_t key = 0;           // one of sense_key
  // The additional sense code and its qualifier; hasCode only when the
  // device sent both bytes (they read 0 otherwise).
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  bool hasCode = false;
  // The information field (for a medium error, the first block that failed),
  // when the device marks it valid: fixed bytes 3..6 with the VALID bit, or
  // the information descriptor (type 0) of descriptor sense.
  std::optional<std::uint64_t> information;

  bool Descriptor() const {
    return responseCode == sense_response::kDescriptorCurrent || responseCode == sense_response::kDescriptorDeferred;
  }
  bool Deferred() const {
    return responseCode == sense_response::kFixedDeferred || responseCode == sense_response::kDescriptorDeferred;
  }
};

// Reads count bytes of sense data (bytes may be null when count is 0) and
// never looks beyond them; in descriptor format not beyond the length the
// sense gives itself either.
SenseData ReadSense(const std::uint8_t* bytes, std::size_t count);
inline SenseData ReadSense(const std::vector<std::uint8_t>& bytes) { return ReadSense(bytes.data(), bytes.size()); }

// Fixed-format sense (18 bytes, current): the key, the additional sense code
// and its qualifier.
std::vector<std::uint8_t> FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
// Descriptor-format sense (current): 8 bytes, and with information the
// 12-byte information descriptor (marked valid) behind them.
std::vector<std::uint8_t> DescriptorSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                                          std::optional<std::uint64_t> information = std::nullopt);

}  // namespace plat::devices
