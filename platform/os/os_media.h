// What the emulated player's media files need of the host beyond os_file.h,
// with one implementation per system (os/posix/, os/windows/): where a sparse
// file holds data within one range, the block its holes come in, and whether
// files may be made and removed in a folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os_file.h"

namespace plat::os {

// The parts of [offset, offset + length) of a file that hold data, as
// (start, length) pairs in order and clipped to the range: a sparse file's
// holes left out, the whole range where the system cannot tell. Only the
// range is asked about, so the cost does not grow with the pieces the rest
// of the file is in (File::DataRanges asks about all of them).
Error DataRangesWithin(const File& file, std::uint64_t offset, std::uint64_t length,
                       std::vector<std::pair<std::uint64_t, std::uint64_t>>* ranges);

// The block in which the file's system stores the file (POSIX: st_blksize;
// Windows: the volume's cluster); 0 when the system cannot tell.
std::uint64_t StorageBlock(const File& file);

// True when the user may make, rename and remove files in a folder (POSIX:
// it may write and search it). Windows: when it is a folder; its ACL is
// judged when a file in it is opened.
bool MayChangeFolder(const std::string& path);

}  // namespace plat::os
