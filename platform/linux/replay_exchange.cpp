/*
 * Plays a recorded list of events back to callers. Answer does the work: it waits out the delay,
 * compares the request with the exchange at next_ under the lock, fills in sense and data, moves
 * on, and reports the disk events it passed once the lock is released. FillData and Remember run
 * inside that locked part and take no lock themselves. What the program writes is kept in sent_
 * and blocks_, and the block sizes it learns in blockBytes_, so that later reads can be rebuilt.
 */
#include "platform/linux/replay_exchange.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/handle.h"
#include "platform/sync.h"

namespace plat::linux_devices {

namespace {

constexpr std::uint16_t kDidError = 0x07;  // the kernel's "internal error": a transfer that failed

std::string Spaced(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += (i != 0 ? " " : "") + Hex(bytes + i, 1);
  return text.empty() ? "(none)" : text;
}

std::string DirectionText(char d, std::uint32_t length) {
  if (d == 'i') return "data-in of " + std::to_string(length) + " bytes";
  if (d == 'o') return "data-out of " + std::to_string(length) + " bytes";
  return "no data";
}

// Bytes 2 to 5, highest first: 00 01 00 00 is block 65536. The callers check for a ten-byte
// command before they read these.
std::uint64_t Lba10(const std::uint8_t* cdb) {
  return std::uint64_t{cdb[2]} << 24 | std::uint64_t{cdb[3]} << 16 | std::uint64_t{cdb[4]} << 8 | cdb[5];
}

}  // namespace

// Leaves next_ on the first exchange or at the end of the list; Answer relies on that and restores
// it after each exchange it answers.
ReplayTrace::ReplayTrace(std::vector<TraceEvent> events) : events_(std::move(events)) {
  for (const TraceEvent& e : events_) exchanges_ += e.kind == TraceEvent::kExchange ? 1 : 0;
  while (next_ < events_.size() && events_[next_].kind != TraceEvent::kExchange) ++next_;
}

std::vector<TraceEvent> ReplayTrace::Leading() const {
  std::lock_guard guard(mutex_);
  std::vector<TraceEvent> leading;
  for (const TraceEvent& e : events_) {
    if (e.kind == TraceEvent::kExchange) break;
    leading.push_back(e);
  }
  return leading;
}

void ReplayTrace::OnDiskEvent(std::function<void(const TraceEvent&)> callback) {
  std::lock_guard guard(mutex_);
  onDisk_ = std::move(callback);
}

std::string ReplayTrace::Departure() const {
  std::lock_guard guard(mutex_);
  return departure_;
}

std::uint64_t ReplayTrace::Answered() const {
  std::lock_guard guard(mutex_);
  return answered_;
}

std::uint64_t ReplayTrace::ExchangeCount() const {
  std::lock_guard guard(mutex_);
  return exchanges_;
}

// Files long data-out under its hash for FillData. Sending the same bytes again leaves the first
// copy in place.
void ReplayTrace::Remember(const SgRequest& request) {
  if (request.dataIn || request.dataLength == 0 || request.data == nullptr) return;
  if (request.dataLength > kInlineBytes) {
    const std::string hash = Sha256Hex(request.data, request.dataLength);
    sent_.emplace(hash, std::vector<std::uint8_t>(request.data, request.data + request.dataLength));
  }
}

// Expects delivered to be no more than request.dataLength, which Answer's clamp ensures, because
// that many bytes are copied into request.data. On false, why is set and the buffer is untouched.
bool ReplayTrace::FillData(const TraceExchange& x, const SgRequest& request, std::uint32_t delivered,
                           std::string* why) {
  if (delivered == 0) return true;
  if (!x.data.hashed) {
    if (x.data.bytes.size() != delivered) {
      *why = "the trace holds " + std::to_string(x.data.bytes.size()) + " bytes of data-in, " +
             std::to_string(delivered) + " delivered";
      return false;
    }
    std::memcpy(request.data, x.data.bytes.data(), delivered);
    return true;
  }
  // Only the hash: bytes the replay can make that have it.
  std::vector<std::vector<std::uint8_t>> candidates;
  auto found = sent_.find(x.data.sha256);
  if (found != sent_.end() && found->second.size() == delivered) candidates.push_back(found->second);
  if (x.cdb.size() == 10 && x.cdb[0] == 0x28) {
    const auto size = blockBytes_.find(x.node);
    // 512 stands until a READ CAPACITY(10) answer has given the node's block size.
    const std::uint32_t block = size != blockBytes_.end() ? size->second : 512;
    if (delivered % block == 0) {
      // Blocks not written in the replay stay zero, so a read that covers both kinds can still
      // match. With 512-byte blocks, 1024 bytes at block 100 are put together from blocks 100 and
      // 101.
      std::vector<std::uint8_t> assembled(delivered, 0);
      const std::map<std::uint64_t, std::vector<std::uint8_t>>& written = blocks_[x.node];
      for (std::uint32_t i = 0; i < delivered / block; ++i) {
        auto b = written.find(Lba10(x.cdb.data()) + i);
        if (b != written.end() && b->second.size() == block)
          std::memcpy(assembled.data() + std::size_t{i} * block, b->second.data(), block);
      }
      candidates.push_back(std::move(assembled));
    }
  }
  candidates.emplace_back(delivered, 0x00);
  candidates.emplace_back(delivered, 0xFF);
  for (const std::vector<std::uint8_t>& c : candidates) {
    // The hash decides, so a wrong guess is not handed out; the order of the candidates affects
    // only the work done.
    if (Sha256Hex(c.data(), c.size()) == x.data.sha256) {
      std::memcpy(request.data, c.data(), delivered);
      return true;
    }
  }
  *why = "its data-in (" + std::to_string(delivered) +
         " bytes) is in the trace only by its hash, and no data of the replay has that hash";
  return false;
}

SgResult ReplayTrace::Answer(const std::string& node, const SgRequest& request, std::uint8_t* sense,
                             std::size_t senseRoom) {
  // Never at once: a caller that polls for the answer finds it still
  // running, as with a device. A wait, not a sleep: on the simulated machine
  // it ends only once the program's threads wait too.
  if (const std::uint32_t delay = delayMs_.load(); delay != 0) {
    const plat::HANDLE never = plat::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (never != nullptr) {
      plat::WaitForSingleObject(never, delay);
      plat::CloseHandle(never);
    }
  }
  // MapSgResult turns this host status into ERROR_IO_DEVICE.
  SgResult refused;
  refused.hostStatus = kDidError;
  std::vector<TraceEvent> passed;
  std::function<void(const TraceEvent&)> callback;
  SgResult result;
  {
    std::lock_guard guard(mutex_);
    // departure_ is not cleared again, so one departure ends the replay; next_ and answered_ stay
    // where they were.
    if (!departure_.empty()) return refused;
    const std::uint64_t number = answered_ + 1;
    const std::vector<std::uint8_t> cdb(request.cdb, request.cdb + request.cdbLength);
    const char direction = request.dataLength == 0 ? '-' : request.dataIn ? 'i' : 'o';
    auto depart = [&](const std::string& field, const std::string& expected, const std::string& got) {
      departure_ = "exchange " + std::to_string(number) + ": " + field + ": expected " + expected + ", got " + got;
      return refused;
    };
    // next_ must be checked before events_ is indexed. The fields are then compared in a fixed
    // order, and the first that differs is the one named.
    if (next_ >= events_.size())
      return depart("beyond the end of the trace", "no more exchanges (" + std::to_string(exchanges_) + ")",
                    "command block " + Spaced(cdb.data(), cdb.size()) + " on " + node);
    const TraceExchange& x = events_[next_].exchange;
    if (x.node != node) return depart("node", x.node, node);
    if (x.cdb != cdb)
      return depart("command block", Spaced(x.cdb.data(), x.cdb.size()), Spaced(cdb.data(), cdb.size()));
    if (x.direction != direction || x.length != request.dataLength)
      return depart("direction", DirectionText(x.direction, x.length), DirectionText(direction, request.dataLength));
    if (x.timeoutMs != request.timeoutMs)
      return depart("timeout", std::to_string(x.timeoutMs) + " ms", std::to_string(request.timeoutMs) + " ms");
    if (direction == 'o') {
      // Brings the request's bytes into the trace's own form, so data kept inline is compared by
      // its bytes and hashed data by its hash.
      const TraceData got = TraceDataOf(request.data, request.dataLength);
      if (got.hashed != x.data.hashed || got.bytes != x.data.bytes || got.sha256 != x.data.sha256) {
        const std::string expected = x.data.hashed ? "sha256 " + x.data.sha256 : Spaced(x.data.bytes.data(), x.data.bytes.size());
        const std::string sent = got.hashed ? "sha256 " + got.sha256 : Spaced(got.bytes.data(), got.bytes.size());
        return depart("data-out", expected, sent);
      }
      Remember(request);
      if (cdb.size() == 10 && cdb[0] == 0x2A) {
        const auto size = blockBytes_.find(node);
        const std::uint32_t block = size != blockBytes_.end() ? size->second : 512;
        // Whole blocks only: a remainder shorter than a block is not kept. A later write to the
        // same block replaces it.
        for (std::uint32_t i = 0; i < request.dataLength / block; ++i)
          blocks_[node][Lba10(cdb.data()) + i].assign(request.data + std::size_t{i} * block,
                                                      request.data + std::size_t{i + 1} * block);
      }
    }
    result = x.result;
    // An open or ioctl that failed in the recording is replayed as such, with no sense or data,
    // and still counts as answered.
    if (result.openErrno == 0 && result.ioctlErrno == 0) {
      const std::size_t senseBytes = std::min<std::size_t>(x.sense.size(), senseRoom);
      if (senseBytes != 0) std::memcpy(sense, x.sense.data(), senseBytes);
      result.senseWritten = static_cast<std::uint8_t>(senseBytes);
      if (direction == 'i') {
        // 512 bytes asked for with a residual of 12 deliver 500; a negative residual counts as 0.
        const std::int64_t residual = std::clamp<std::int64_t>(x.result.residual, 0, request.dataLength);
        std::string why;
        if (!FillData(x, request, static_cast<std::uint32_t>(request.dataLength - residual), &why)) {
          departure_ = "exchange " + std::to_string(number) + ": data-in: " + why;
          return refused;
        }
        // READ CAPACITY(10): the block size later READ(10)/WRITE(10) count in.
        if (cdb[0] == 0x25 && x.data.bytes.size() >= 8 && x.result.status == 0) {
          const std::uint32_t block = std::uint32_t{x.data.bytes[4]} << 24 | std::uint32_t{x.data.bytes[5]} << 16 |
                                      std::uint32_t{x.data.bytes[6]} << 8 | x.data.bytes[7];
          // FillData and the WRITE(10) branch divide by this, so 0 must not get in; 00 00 08 00
          // gives 2048.
          if (block >= 512 && block <= 65536) blockBytes_[node] = block;
        }
      }
    }
    ++answered_;
    ++next_;
    while (next_ < events_.size() && events_[next_].kind != TraceEvent::kExchange) passed.push_back(events_[next_++]);
    callback = onDisk_;
  }
  // The mutex is not recursive: a callback that asks for Departure() or Answered() could lock up
  // if it were still held.
  if (callback) {
    for (const TraceEvent& e : passed) callback(e);
  }
  return result;
}

}  // namespace plat::linux_devices
