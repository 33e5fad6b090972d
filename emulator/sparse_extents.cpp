#include "emulator/sparse_extents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace emu {

bool SparseExtents::KeyOf(int fd, Key* key, std::uint64_t* block) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  key->device = st.st_dev;
  key->inode = st.st_ino;
  key->size = st.st_size;
  key->blocks = st.st_blocks;
  // Holes come in whole blocks of the file system (st_blksize is its block
  // on the usual ones); never less than a page.
  *block = std::max<std::uint64_t>(4096, st.st_blksize > 0 ? static_cast<std::uint64_t>(st.st_blksize) : 0);
  return true;
}

bool SparseExtents::Refresh(int fd) {
  Key key;
  std::uint64_t block = 0;
  if (!KeyOf(fd, &key, &block)) {
    known_ = false;
    return false;
  }
  if (known_ && key == key_) return true;
  // A file that could not be kept is not scanned again while it stays as it
  // was: each transfer asks it for its own range instead.
  if (!known_ && refused_ && key == key_) return false;
  known_ = false;
  key_ = key;
  refused_ = !Scan(fd, static_cast<std::uint64_t>(key.size));
  if (refused_) return false;
  block_ = block;
  known_ = true;
  return true;
}

bool SparseExtents::Scan(int fd, std::uint64_t size) {
  data_.clear();
  for (std::uint64_t at = 0; at < size;) {
    const off_t found = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (found < 0) {
      if (errno == ENXIO) break;  // nothing but hole from here on
      return false;
    }
    const auto dataAt = static_cast<std::uint64_t>(found);
    if (dataAt < at) return false;
    const off_t hole = ::lseek(fd, found, SEEK_HOLE);
    if (hole < 0 || static_cast<std::uint64_t>(hole) <= dataAt) return false;
    const std::uint64_t holeAt = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
    Add(dataAt, holeAt);
    if (data_.size() > kMaxExtents) return false;
    at = holeAt;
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

void SparseExtents::NoteWritten(int fd, std::uint64_t offset, std::uint64_t size) {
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
  if (!KeyOf(fd, &key_, &block_)) known_ = refused_ = false;
}

}  // namespace emu
