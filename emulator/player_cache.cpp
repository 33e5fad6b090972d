// The emulated player's volatile write cache, armed as a fault
// (fault.volatile-cache): writes of sectors wait in it and reads see them
// there, until SYNCHRONIZE CACHE writes them to the flash, where a flush
// that goes wrong damages or loses a write. What is still in the cache when
// the player resets or leaves is lost, as a real cache loses it when the
// power goes. Without the fault every write reaches the flash at once and
// SYNCHRONIZE CACHE has nothing to do.
#include <algorithm>
#include <cstring>

#include "emulator/emulated_player.h"
#include "emulator/player_scsi.h"

namespace emu {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;
using namespace scsi;

namespace {

// A cache larger than this writes itself to the flash (through the armed
// flush) before it takes more: a host that never flushes cannot make the
// player hold a whole drive in memory.
constexpr std::size_t kCacheLimit = 64u << 20;

}  // namespace

bool EmulatedPlayer::CachedIo(const Drive* drive, bool write, std::uint64_t offset, void* data, std::uint32_t size) {
  auto flash = [&](bool w, void* bytes) {
    return drive == nullptr ? DataIo(w, offset, bytes, size) : SystemIo(*drive, w, offset, bytes, size);
  };
  const bool dataDrive = drive == nullptr;
  const std::uint8_t number = dataDrive ? 0 : drive->number;
  if (write) {
    if (state_.faults.volatileCache.empty()) return flash(true, data);
    std::size_t held = 0;
    for (const CachedWrite& w : cache_) held += w.bytes.size();
    if (held + size > kCacheLimit && !FlushCache()) return false;
    CachedWrite w;
    w.dataDrive = dataDrive;
    w.drive = number;
    w.offset = offset;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    w.bytes.assign(bytes, bytes + size);
    if (dataDrive && offset < kDataSectorSize) ++firstSectorChanges_;
    cache_.push_back(std::move(w));
    return true;
  }
  if (!flash(false, data)) return false;
  // The cache over the flash, oldest write first, so the newest shows.
  auto* bytes = static_cast<std::uint8_t*>(data);
  const std::uint64_t end = offset + size;
  for (const CachedWrite& w : cache_) {
    if (w.dataDrive != dataDrive || (!dataDrive && w.drive != number)) continue;
    const std::uint64_t from = std::max(offset, w.offset);
    const std::uint64_t to = std::min(end, w.offset + w.bytes.size());
    if (from >= to) continue;
    std::memcpy(bytes + (from - offset), w.bytes.data() + (from - w.offset), static_cast<std::size_t>(to - from));
  }
  return true;
}

bool EmulatedPlayer::FlushCache() {
  std::vector<CachedWrite> pending;
  pending.swap(cache_);
  if (pending.empty()) return true;
  const std::string& fault = state_.faults.volatileCache;
  if (fault == cache_fault::kCorrupt) {
    std::vector<std::uint8_t>& first = pending.front().bytes;
    if (!first.empty()) first[first.size() / 2] ^= 0x5A;
  } else if (fault == cache_fault::kDrop) {
    pending.pop_back();
  }
  bool ok = true;
  for (CachedWrite& w : pending) {
    const Drive* drive = w.dataDrive ? nullptr : FindDrive(w.drive);
    if (!w.dataDrive && (drive == nullptr || drive->type != Drive::kSystem)) continue;  // gone with its table
    const auto size = static_cast<std::uint32_t>(w.bytes.size());
    ok = (drive == nullptr ? DataIo(true, w.offset, w.bytes.data(), size)
                           : SystemIo(*drive, true, w.offset, w.bytes.data(), size)) &&
         ok;
  }
  return ok;
}

void EmulatedPlayer::DropCache(const Drive* drive, bool all) {
  std::erase_if(cache_, [&](const CachedWrite& w) {
    if (all) return true;
    return drive == nullptr ? w.dataDrive : (!w.dataDrive && w.drive == drive->number);
  });
}

ScsiOutcome EmulatedPlayer::SynchronizeCache(const ScsiCommand& c) {
  if (state_.faults.refuseSynchronizeCache) return Refuse(kInvalidOpcode);
  // The range must lie on the data drive (a count of 0: to its end).
  const std::uint64_t lba = Be(c.cdb + 2, 4);
  const std::uint64_t count = Be(c.cdb + 7, 2);
  const Drive* data = DataDrive();
  const std::uint64_t blocks = data ? data->size / kDataSectorSize : 0;
  if ((lba != 0 || count != 0) && (lba > blocks || blocks - lba < count)) return Refuse(kBlockOutOfRange);
  // The whole cache goes, whatever the range: what a player without
  // ranges in its cache does.
  if (!FlushCache()) return DeviceError(code::kFlashFailure);
  return ScsiOutcome{};
}

}  // namespace emu
