// Where a sparse image holds data, as the file last said, for the data
// drive's traffic: a read of a hole is answered with zeros and zeros written
// over a hole are not stored, and asking the file where its data lies at every
// transfer costs more system calls than the transfer itself.
//
// The answer is kept while the file keeps its identity, size and allocated
// blocks. Whatever else writes into a hole (a test damaging the image, say)
// allocates blocks, and cutting or punching it frees some: either makes the
// next look ask the file again. Writing over data changes nothing here: such
// ranges are read from the file anyway. What the player writes itself is
// added to the ranges (a whole block on each side, as the file system stores
// it) and the file looked at again, so that its own writes do not count as
// someone else's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/os/os_file.h"

namespace emu {

class SparseExtents {
 public:
  // Brings the ranges up to date with the file. False when the
  // file cannot say where its data lies, or holds it in too many pieces to
  // keep: the caller then moves whole ranges.
  bool Refresh(const plat::os::File& file);

  // Calls each(start, end) for the parts of [offset, offset + size) that hold
  // data, in order; the rest is hole. Refresh must have succeeded.
  void ForEachData(std::uint64_t offset, std::uint64_t size,
                   const std::function<bool(std::uint64_t, std::uint64_t)>& each) const;

  // The file's size when it was last looked at.
  std::uint64_t Size() const { return key_.size; }

  // The player wrote [offset, offset + size) of the file.
  void NoteWritten(const plat::os::File& file, std::uint64_t offset, std::uint64_t size);

  // Forgets everything: the next Refresh asks the file.
  void Forget() { known_ = refused_ = false; }

  // The most pieces kept; beyond them every transfer asks the file.
  static constexpr std::size_t kMaxExtents = 4096;

 private:
  struct Key {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::uint64_t allocated = 0;  // bytes the medium holds for it
    bool operator==(const Key&) const = default;
  };
  static bool KeyOf(const plat::os::File& file, Key* key);
  bool Scan(const plat::os::File& file, std::uint64_t size);
  void Add(std::uint64_t start, std::uint64_t end);

  bool known_ = false;
  bool refused_ = false;  // the file under key_ could not be kept
  Key key_;
  std::uint64_t block_ = 4096;
  std::map<std::uint64_t, std::uint64_t> data_;  // start -> end, disjoint, not touching
};

}  // namespace emu
