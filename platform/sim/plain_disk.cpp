#include "platform/sim/plain_disk.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/sense_data.h"

namespace plat::sim {

namespace {

constexpr std::uint32_t kSector = 512;

// Cuts longer text as well as filling short text, so the INQUIRY answer can copy exactly 8 and 16
// bytes.
std::string Pad(std::string text, std::size_t n) {
  text.resize(n, ' ');
  return text;
}

std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The conditions a plain disk refuses with (qualifier 0 throughout).
struct Condition {
  std::uint8_t key, asc;
};
constexpr Condition kInvalidOpcode{devices::sense_key::kIllegalRequest, devices::sense_code::kInvalidOpcode};
constexpr Condition kInvalidField{devices::sense_key::kIllegalRequest, devices::sense_code::kInvalidFieldInCdb};
constexpr Condition kOutOfRange{devices::sense_key::kIllegalRequest, devices::sense_code::kLbaOutOfRange};
// A medium that failed a transfer, a write as well as a read.
constexpr Condition kMediumFailure{devices::sense_key::kMediumError, devices::sense_code::kUnrecoveredReadError};

ScsiOutcome Check(Condition condition) {
  ScsiOutcome o;
  o.status = kScsiCheckCondition;
  o.sense = FixedSense(condition.key, condition.asc, 0);
  return o;
}

}  // namespace

PlainDisk::PlainDisk(std::string vendor, std::string product, std::uint64_t bytes)
    : vendor_(Pad(std::move(vendor), 8)), product_(Pad(std::move(product), 16)), bytes_(bytes) {}

DWORD PlainDisk::ReadMedia(std::uint64_t offset, void* data, std::uint32_t size) {
  std::lock_guard guard(mutex_);
  // Written as a subtraction so that offset + size cannot overflow; the first test keeps bytes_ -
  // offset from wrapping. A range ending exactly at bytes_ is accepted.
  if (offset > bytes_ || bytes_ - offset < size) return ERROR_SECTOR_NOT_FOUND;
  auto* out = static_cast<std::uint8_t*>(data);
  for (std::uint32_t done = 0; done < size;) {
    const std::uint64_t at = offset + done;
    const std::uint64_t sector = at / kSector;
    const std::uint32_t within = static_cast<std::uint32_t>(at % kSector);
    // Stops at the sector's end: 100 bytes at offset 1000 are 24 from sector 1, starting at its
    // byte 488, and then 76 from sector 2.
    const std::uint32_t n = std::min(size - done, kSector - within);
    auto it = sectors_.find(sector);
    if (it == sectors_.end()) {
      std::memset(out + done, 0, n);
    } else {
      std::memcpy(out + done, it->second.data() + within, n);
    }
    done += n;
  }
  return ERROR_SUCCESS;
}

DWORD PlainDisk::WriteMedia(std::uint64_t offset, const void* data, std::uint32_t size) {
  std::lock_guard guard(mutex_);
  if (offset > bytes_ || bytes_ - offset < size) return ERROR_SECTOR_NOT_FOUND;
  const auto* in = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t done = 0; done < size;) {
    const std::uint64_t at = offset + done;
    const std::uint64_t sector = at / kSector;
    const std::uint32_t within = static_cast<std::uint32_t>(at % kSector);
    const std::uint32_t n = std::min(size - done, kSector - within);
    auto& bytes = sectors_[sector];
    // A new sector starts as zeros and an existing one keeps its content, so a partial write
    // leaves the bytes around it alone.
    bytes.resize(kSector, 0);
    std::memcpy(bytes.data() + within, in + done, n);
    done += n;
  }
  written_ += size;
  return ERROR_SUCCESS;
}

ScsiOutcome PlainDisk::Execute(const ScsiCommand& c) {
  if (c.cdbLength == 0) return Check(kInvalidOpcode);
  {
    std::lock_guard guard(mutex_);
    opcodes_.push_back(c.cdb[0]);
    blocks_.emplace_back(c.cdb, c.cdb + c.cdbLength);
  }
  ScsiOutcome ok;
  switch (c.cdb[0]) {
    case 0x00:  // TEST UNIT READY
      return ok;
    case 0x12: {  // INQUIRY (standard data only)
      if ((c.cdb[1] & 1) != 0) return Check(kInvalidField);
      std::uint8_t inquiry[36] = {};
      inquiry[1] = 0x80;  // removable medium
      inquiry[2] = 0x04;
      inquiry[3] = 0x02;
      inquiry[4] = 31;
      std::memcpy(inquiry + 8, vendor_.data(), 8);
      std::memcpy(inquiry + 16, product_.data(), 16);
      std::memcpy(inquiry + 32, "1.00", 4);
      const std::uint32_t n = std::min<std::uint32_t>({c.dataLength, c.cdb[4], 36});
      if (c.dataIn && c.data) std::memcpy(c.data, inquiry, n);
      ok.transferred = n;
      return ok;
    }
    case 0x25: {  // READ CAPACITY(10)
      if (!c.dataIn || c.dataLength < 8) return Check(kInvalidField);
      const std::uint32_t last = static_cast<std::uint32_t>(bytes_ / kSector - 1);
      const std::uint8_t answer[8] = {static_cast<std::uint8_t>(last >> 24), static_cast<std::uint8_t>(last >> 16),
                                      static_cast<std::uint8_t>(last >> 8), static_cast<std::uint8_t>(last), 0, 0,
                                      2, 0};
      std::memcpy(c.data, answer, 8);
      ok.transferred = 8;
      return ok;
    }
    case 0x28:
    case 0x2A: {  // READ(10), WRITE(10)
      if (c.cdbLength < 10) return Check(kInvalidField);
      const std::uint64_t lba = Be32(c.cdb + 2);
      const std::uint32_t count = static_cast<std::uint32_t>((c.cdb[7] << 8) | c.cdb[8]);
      const std::uint64_t bytes = static_cast<std::uint64_t>(count) * kSector;
      if (bytes != c.dataLength || c.dataIn != (c.cdb[0] == 0x28)) return Check(kInvalidField);
      if ((lba + count) * kSector > bytes_) return Check(kOutOfRange);
      const DWORD e = c.cdb[0] == 0x28 ? ReadMedia(lba * kSector, c.data, c.dataLength)
                                       : WriteMedia(lba * kSector, c.data, c.dataLength);
      if (e != ERROR_SUCCESS) return Check(kMediumFailure);
      ok.transferred = c.dataIn ? c.dataLength : 0;
      return ok;
    }
    default:
      return Check(kInvalidOpcode);
  }
}

std::vector<std::vector<std::uint8_t>> PlainDisk::Blocks() {
  std::lock_guard guard(mutex_);
  return blocks_;
}

std::vector<std::uint8_t> PlainDisk::Opcodes() {
  std::lock_guard guard(mutex_);
  return opcodes_;
}

std::uint64_t PlainDisk::BytesWritten() {
  std::lock_guard guard(mutex_);
  return written_;
}

std::vector<std::uint64_t> PlainDisk::WrittenSectors() {
  std::lock_guard guard(mutex_);
  std::vector<std::uint64_t> sectors;
  sectors.reserve(sectors_.size());
  for (const auto& [sector, bytes] : sectors_) sectors.push_back(sector);
  return sectors;
}

bool PlainDisk::ReceivedVendorCommand() {
  std::lock_guard guard(mutex_);
  // SCSI leaves opcodes from 0xC0 up to vendors; Execute refuses them but has logged them by then.
  return std::any_of(opcodes_.begin(), opcodes_.end(), [](std::uint8_t op) { return op >= 0xC0; });
}

}  // namespace plat::sim
