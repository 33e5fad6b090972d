#include "platform/devices/sense_data.h"

namespace plat::devices {

namespace {

// Fixed format: byte 0 VALID and the response code, byte 2 the flags and
// the key, bytes 3..6 the information, byte 7 the additional length, bytes
// 12 and 13 the additional sense code and its qualifier.
constexpr std::size_t kFixedKey = 2;
constexpr std::size_t kFixedInformation = 3;
constexpr std::size_t kFixedAsc = 12;
constexpr std::size_t kFixedAscq = 13;
constexpr std::size_t kFixedLength = 18;
// Both formats: byte 7 counts the bytes that follow it.
constexpr std::size_t kAdditionalLengthAt = 7;
constexpr std::size_t kHeaderLength = 8;

// Descriptor format: byte 1 the key, bytes 2 and 3 the code and qualifier,
// the descriptors from byte 8 on.
constexpr std::size_t kDescriptorKey = 1;
constexpr std::size_t kDescriptorAsc = 2;
constexpr std::size_t kDescriptorAscq = 3;

// The information descriptor: type 0, additional length 10, VALID in byte 2,
// the 64-bit information in bytes 4..11.
constexpr std::uint8_t kInformationDescriptor = 0x00;
constexpr std::uint8_t kInformationDescriptorLength = 10;
constexpr std::size_t kInformationAt = 4;

constexpr std::uint8_t kValid = 0x80;
constexpr std::uint8_t kResponseCodeMask = 0x7F;
constexpr std::uint8_t kKeyMask = 0x0F;

std::uint64_t BigEndian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void ReadFixed(const std::uint8_t* bytes, std::size_t count, SenseData& sense) {
  if (count <= kFixedKey) return;
  sense.present = true;
  sense.key = bytes[kFixedKey] & kKeyMask;
  if (count > kFixedAscq) {
    sense.asc = bytes[kFixedAsc];
    sense.ascq = bytes[kFixedAscq];
    sense.hasCode = true;
  }
  if ((bytes[0] & kValid) != 0 && count >= kFixedInformation + 4)
    sense.information = BigEndian(bytes + kFixedInformation, 4);
}

void ReadDescriptors(const std::uint8_t* bytes, std::size_t count, SenseData& sense) {
  if (count <= kDescriptorKey) return;
  sense.present = true;
  sense.key = bytes[kDescriptorKey] & kKeyMask;
  if (count > kDescriptorAscq) {
    sense.asc = bytes[kDescriptorAsc];
    sense.ascq = bytes[kDescriptorAscq];
    sense.hasCode = true;
  }
  if (count < kHeaderLength) return;
  // The descriptors end where the sense says or where the bytes do,
  // whichever comes first; one cut short is not read.
  std::size_t end = kHeaderLength + bytes[kAdditionalLengthAt];
  if (end > count) end = count;
  for (std::size_t at = kHeaderLength; at + 2 <= end;) {
    const std::uint8_t type = bytes[at];
    const std::size_t next = at + 2 + bytes[at + 1];
    if (next > end) break;
    if (type == kInformationDescriptor && bytes[at + 1] >= kInformationDescriptorLength &&
        (bytes[at + 2] & kValid) != 0 && !sense.information)
      sense.information = BigEndian(bytes + at + kInformationAt, 8);
    at = next;
  }
}

}  // namespace

SenseData ReadSense(const std::uint8_t* bytes, std::size_t count) {
  SenseData sense;
  if (bytes == nullptr || count == 0) return sense;
  const std::uint8_t code = bytes[0] & kResponseCodeMask;
  switch (code) {
    case sense_response::kFixedCurrent:
    case sense_response::kFixedDeferred: ReadFixed(bytes, count, sense); break;
    case sense_response::kDescriptorCurrent:
    case sense_response::kDescriptorDeferred: ReadDescriptors(bytes, count, sense); break;
    default: break;
  }
  if (sense.present) sense.responseCode = code;
  return sense;
}

std::vector<std::uint8_t> FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  std::vector<std::uint8_t> sense(kFixedLength, 0);
  sense[0] = sense_response::kFixedCurrent;
  sense[kFixedKey] = key;
  sense[kAdditionalLengthAt] = static_cast<std::uint8_t>(kFixedLength - kHeaderLength);
  sense[kFixedAsc] = asc;
  sense[kFixedAscq] = ascq;
  return sense;
}

std::vector<std::uint8_t> DescriptorSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                                          std::optional<std::uint64_t> information) {
  std::vector<std::uint8_t> sense(kHeaderLength, 0);
  sense[0] = sense_response::kDescriptorCurrent;
  sense[kDescriptorKey] = key & kKeyMask;
  sense[kDescriptorAsc] = asc;
  sense[kDescriptorAscq] = ascq;
  if (information) {
    sense.push_back(kInformationDescriptor);
    sense.push_back(kInformationDescriptorLength);
    sense.push_back(kValid);
    sense.push_back(0);
    for (int shift = 56; shift >= 0; shift -= 8) sense.push_back(static_cast<std::uint8_t>(*information >> shift));
  }
  sense[kAdditionalLengthAt] = static_cast<std::uint8_t>(sense.size() - kHeaderLength);
  return sense;
}

}  // namespace plat::devices
