// The emulated player in recovery mode: the chip's boot ROM takes an image
// stream at position 0, checks its boot header and starts an intact image
// (the player becomes a mass-storage device); anything else is dropped.
#include <zlib.h>

#include <cstring>
#include <string>

#include "emulator/emulated_player.h"

namespace emu {

namespace {

// The boot header: signature, image length and CRC-32 of the rest, each
// 4 bytes little-endian, and 4 bytes the chip does not read.
constexpr char kBootSignature[4] = {'K', 'V', 'B', 'T'};
constexpr std::uint32_t kBootHeaderSize = 16;
constexpr std::uint32_t kMaxBootImage = 16u * 1024 * 1024;
constexpr std::uint32_t kMaxRecoveryWrite = 4096;

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

}  // namespace

EmulatedPlayer::RecoveryReply EmulatedPlayer::RecoveryWrite(std::uint64_t offset, const void* data,
                                                            std::uint32_t size, bool* started) {
  *started = false;
  std::lock_guard guard(mutex_);
  if (gone_ || state_.mode != player_mode::kRecovery) return RecoveryReply::kFailed;
  recoveryWrites_.push_back(size);
  ++recoveryWritesInImage_;
  if (std::optional<RecoveryReply> fault = RecoveryFault()) {
    recoveryStream_.clear();
    recoveryWritesInImage_ = 0;
    return *fault;
  }
  // The boot ROM takes the stream at position 0, in pieces of at most 4096 bytes.
  if (offset != 0 || size == 0 || size > kMaxRecoveryWrite || data == nullptr) return RecoveryReply::kFailed;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  recoveryStream_.insert(recoveryStream_.end(), bytes, bytes + size);
  if (recoveryStream_.size() < kBootHeaderSize) return RecoveryReply::kAccepted;

  const std::uint8_t* header = recoveryStream_.data();
  auto drop = [&](const std::string& why) {
    recoveryRejection_ = why;
    recoveryStream_.clear();
    recoveryWritesInImage_ = 0;
    return RecoveryReply::kAccepted;  // the write itself went through
  };
  if (std::memcmp(header, kBootSignature, 4) != 0) return drop("the stream does not start with a boot header");
  const std::uint32_t length = Le32(header + 4);
  if (length < kBootHeaderSize || length > kMaxBootImage) return drop("the boot header gives an impossible length");
  if (recoveryStream_.size() < length) return RecoveryReply::kAccepted;
  if (recoveryStream_.size() > length) return drop("more bytes arrived than the boot header announced");
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(0L, recoveryStream_.data() + kBootHeaderSize, static_cast<uInt>(length - kBootHeaderSize)));
  if (crc != Le32(header + 8)) return drop("the boot image's CRC does not match");

  recoveryStream_.clear();
  recoveryWritesInImage_ = 0;
  recoveryRejection_.clear();
  state_.mode = player_mode::kMassStorage;
  Persist();
  *started = true;
  return RecoveryReply::kAccepted;
}

void EmulatedPlayer::RecoveryReset() {
  std::lock_guard guard(mutex_);
  recoveryStream_.clear();
  recoveryWritesInImage_ = 0;
}

std::vector<std::uint32_t> EmulatedPlayer::RecoveryWrites() {
  std::lock_guard guard(mutex_);
  return recoveryWrites_;
}

std::string EmulatedPlayer::RecoveryRejection() {
  std::lock_guard guard(mutex_);
  return recoveryRejection_;
}

}  // namespace emu
