// The emulated player's media needs on Windows. Only the interface's own
// header comes before <windows.h>: it declares no Win32-named function.
#include "platform/os/os_media.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>

namespace plat::os {

namespace {

HANDLE HandleOf(const File& file) { return reinterpret_cast<HANDLE>(file.Native()); }

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

}  // namespace

Error DataRangesWithin(const File& file, std::uint64_t offset, std::uint64_t length,
                       std::vector<std::pair<std::uint64_t, std::uint64_t>>* ranges) {
  ranges->clear();
  if (!file.IsOpen()) return ERROR_INVALID_HANDLE;
  const std::uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  // NTFS says which parts of a sparse file are allocated; a file that is not
  // sparse is allocated throughout. A volume that cannot tell: all data.
  const auto whole = [&] {
    ranges->assign(1, {offset, end - offset});
    return static_cast<Error>(ERROR_SUCCESS);
  };
  FILE_ALLOCATED_RANGE_BUFFER asked{};
  FILE_ALLOCATED_RANGE_BUFFER found[64];
  for (std::uint64_t at = offset; at < end;) {
    asked.FileOffset.QuadPart = static_cast<LONGLONG>(at);
    asked.Length.QuadPart = static_cast<LONGLONG>(end - at);
    DWORD bytes = 0;
    const BOOL ok = ::DeviceIoControl(HandleOf(file), FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, found,
                                      sizeof found, &bytes, nullptr);
    const bool more = !ok && ::GetLastError() == ERROR_MORE_DATA;
    if (!ok && !more) return whole();
    const DWORD count = bytes / sizeof found[0];
    if (count == 0) break;
    const std::uint64_t asking = at;
    for (DWORD i = 0; i < count; ++i) {
      const auto start = std::max<std::uint64_t>(static_cast<std::uint64_t>(found[i].FileOffset.QuadPart), at);
      const auto stop = std::min<std::uint64_t>(
          static_cast<std::uint64_t>(found[i].FileOffset.QuadPart) + static_cast<std::uint64_t>(found[i].Length.QuadPart),
          end);
      if (stop <= start) continue;
      if (!ranges->empty() && start < ranges->back().first + ranges->back().second) return whole();
      ranges->emplace_back(start, stop - start);
      at = stop;
    }
    if (!more) break;
    if (at == asking) return whole();  // more, yet nothing new: not an answer to go on with
  }
  return ERROR_SUCCESS;
}

std::uint64_t StorageBlock(const File& file) {
  if (!file.IsOpen()) return 0;
  wchar_t path[MAX_PATH * 2];
  const DWORD n = ::GetFinalPathNameByHandleW(HandleOf(file), path, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= MAX_PATH * 2) return 0;
  wchar_t volume[MAX_PATH * 2];
  if (!::GetVolumePathNameW(path, volume, MAX_PATH * 2)) return 0;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!::GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return 0;
  return static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
}

bool MayChangeFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace plat::os
