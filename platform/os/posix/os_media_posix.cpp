// The emulated player's media needs on POSIX systems (Linux).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os/os_media.h"
#include "platform/win_types.h"

namespace plat::os {

// Finds which parts of a window of an open file hold data, so that holes can be told from stored
// bytes, and answers block size and folder rights. Ranges are in file offsets and clipped to the
// window; when the search fails or makes no progress, the window is given as one range.
Error DataRangesWithin(const File& file, std::uint64_t offset, std::uint64_t length,
                       std::vector<std::pair<std::uint64_t, std::uint64_t>>* ranges) {
  ranges->clear();
  if (!file.IsOpen()) return ERROR_INVALID_HANDLE;
  // Capped where offset + length would wrap round to a small end.
  const std::uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  const int fd = static_cast<int>(file.Native());
  // A file system that cannot tell (or answers nonsense): all of it is data.
  const auto whole = [&] {
    ranges->assign(1, {offset, end - offset});
    return ERROR_SUCCESS;
  };
  for (std::uint64_t at = offset; at < end;) {
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but hole from here on
      return whole();
    }
    const auto dataAt = static_cast<std::uint64_t>(data);
    if (dataAt < at) return whole();
    if (dataAt >= end) break;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    // A hole not past the data would leave at unmoved and the loop endless.
    if (hole < 0 || static_cast<std::uint64_t>(hole) <= dataAt) return whole();
    // For the window 4096 to 12288 and a hole at 16384, the range ends at 12288.
    const std::uint64_t holeAt = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), end);
    ranges->emplace_back(dataAt, holeAt - dataAt);
    at = holeAt;
  }
  return ERROR_SUCCESS;
}

std::uint64_t StorageBlock(const File& file) {
  struct stat st {};
  if (!file.IsOpen() || ::fstat(static_cast<int>(file.Native()), &st) != 0 || st.st_blksize <= 0) return 0;
  return static_cast<std::uint64_t>(st.st_blksize);
}

bool MayChangeFolder(const std::string& path) { return ::access(path.c_str(), W_OK | X_OK) == 0; }

}  // namespace plat::os
