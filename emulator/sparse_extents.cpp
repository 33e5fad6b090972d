#include "emulator/sparse_extents.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/os/os_media.h"
#include "platform/win_types.h"

namespace emu {

bool SparseExtents::KeyOf(const plat::os::File& file, Key* key) {
  plat::os::FileInfo info;
  if (file.Info(&info) != plat::ERROR_SUCCESS) return false;
  key->device = info.device;
  key->index = info.index;
  key->size = info.size;
  key->allocated = info.allocated;
  return true;
}

bool SparseExtents::Refresh(const plat::os::File& file) {
  Key key;
  if (!KeyOf(file, &key)) {
    known_ = false;
    return false;
  }
  if (known_ && key == key_) return true;
  // A file that could not be kept is not scanned again while it stays as it
  // was: each transfer asks it for its own range instead.
  if (!known_ && refused_ && key == key_) return false;
  known_ = false;
  key_ = key;
  refused_ = !Scan(file, key.size);
  if (refused_) return false;
  // Holes come in whole blocks of the file system (the block it stores
  // files in, on the usual ones); never less than a page.
  block_ = std::max<std::uint64_t>(4096, plat::os::StorageBlock(file));
  known_ = true;
  return true;
}

bool SparseExtents::Scan(const plat::os::File& file, std::uint64_t size) {
  data_.clear();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  if (file.DataRanges(&ranges) != plat::ERROR_SUCCESS) return false;
  std::uint64_t at = 0;
  for (const auto& [start, length] : ranges) {
    // Ranges out of order, or empty, are not an answer to keep.
    if (start < at || length == 0) return false;
    if (start >= size) break;  // the file grew since its size was taken
    const std::uint64_t end = std::min<std::uint64_t>(start + length, size);
    Add(start, end);
    if (data_.size() > kMaxExtents) return false;
    at = end;
  }
  return true;
}

void SparseExtents::Add(std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  // Merge with every range it overlaps or touches.
  auto it = data_.upper_bound(start);
  if (it != data_.begin() && std::prev(it)->second >= start) --it;
  while (it != data_.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    it = data_.erase(it);
  }
  data_.emplace(start, end);
}

void SparseExtents::ForEachData(std::uint64_t offset, std::uint64_t size,
                                const std::function<bool(std::uint64_t, std::uint64_t)>& each) const {
  const std::uint64_t end = offset + size;
  auto it = data_.upper_bound(offset);
  if (it != data_.begin()) --it;
  for (; it != data_.end() && it->first < end; ++it) {
    const std::uint64_t from = std::max(it->first, offset);
    const std::uint64_t to = std::min(it->second, end);
    if (from < to && !each(from, to)) return;
  }
}

void SparseExtents::NoteWritten(const plat::os::File& file, std::uint64_t offset, std::uint64_t size) {
  if (size == 0 || (!known_ && !refused_)) return;
  if (known_) {
    Add(offset / block_ * block_, (offset + size + block_ - 1) / block_ * block_);
    if (data_.size() > kMaxExtents) {
      known_ = false;
      refused_ = true;
    }
  }
  // The file as the write left it is the one these ranges (or the refusal)
  // are about.
  if (!KeyOf(file, &key_)) known_ = refused_ = false;
}

}  // namespace emu
