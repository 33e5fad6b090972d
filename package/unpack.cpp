#include "package/unpack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <minizip/unzip.h>
#include <mspack.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/text.h"

namespace {

// The user's private temporary folder, or empty when it cannot be used.
std::string UnpackRoot() {
  std::string root;
  if (plat::GetPrivateTempFolder(&root) != plat::ERROR_SUCCESS) return {};
  return root;
}

// Creates every folder of a relative path below root.
bool MakeFolders(const std::string& root, const std::string& relative) {
  std::string path = root;
  std::size_t at = 0;
  while (at < relative.size()) {
    const std::size_t slash = relative.find('/', at);
    if (slash == std::string::npos) break;
    path += "/" + relative.substr(at, slash - at);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;  // never through a link
    at = slash + 1;
  }
  return true;
}

void SetTimes(const std::string& path, std::time_t when) {
  struct timeval times[2];
  times[0].tv_sec = when;
  times[0].tv_usec = 0;
  times[1] = times[0];
  ::utimes(path.c_str(), times);
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

}  // namespace

std::string SafeEntryName(const std::string& name) {
  std::string n = plat::HostPath(std::string_view(name));
  if (n.empty() || n[0] == '/') return {};
  if (n.size() >= 2 && n[1] == ':') return {};  // a drive letter
  std::string out;
  std::size_t at = 0;
  while (at <= n.size()) {
    std::size_t slash = n.find('/', at);
    if (slash == std::string::npos) slash = n.size();
    const std::string part = n.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    if (part.find('\0') != std::string::npos) return {};
    if (!out.empty()) out += "/";
    out += part;
  }
  if (!out.empty() && (n.back() == '/')) out += "/";  // a folder entry
  return out;
}

bool CreateUniqueTempFolder(std::string* path) {
  const std::string root = UnpackRoot();
  if (root.empty()) return false;
  long long n = static_cast<long long>(std::time(nullptr));
  // Only the user can create names in the private folder, so a name that
  // exists is one of the user's own: the next number is tried.
  for (int attempt = 0; attempt < 100000; ++attempt, ++n) {
    const std::string candidate = root + "/" + std::to_string(static_cast<std::int32_t>(n & 0xFFFFFFFF));
    if (plat::CreateDirectoryA(candidate.c_str(), plat::OwnerOnlySecurity()) != plat::FALSE) {
      *path = candidate;
      return true;
    }
    const plat::DWORD error = plat::GetLastError();
    if (error != plat::ERROR_ALREADY_EXISTS && error != plat::ERROR_FILE_EXISTS) return false;
  }
  return false;
}

namespace {

// Removes name inside the folder parent and everything below it, never
// following a symbolic link: each level is opened relative to the one above
// with O_NOFOLLOW, so a link planted anywhere in the tree is removed itself.
bool RemoveTreeAt(int parent, const char* name, int depth) {
  if (depth > 256) return false;
  // O_NONBLOCK: a FIFO in the tree is refused as a folder, never waited on.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ::unlinkat(parent, name, 0) == 0;  // a file or a link
  struct stat st {};
  // A folder of ours that lost its write permission (read-only attribute) is
  // made writable so that its entries can go.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0700) != 0700)
    ::fchmod(fd, (st.st_mode & 07777) | 0700);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  const int dirFd = ::dirfd(dir);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.push_back(entryName);
  }
  for (const std::string& entryName : names) RemoveTreeAt(dirFd, entryName.c_str(), depth + 1);
  ::closedir(dir);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// path with every folder above its last part resolved (links included), when
// that lies inside root (and is not root itself); else empty.
std::string ResolveInside(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty()) return {};
  // The last part is kept as it is (a link there is removed, not followed).
  std::string host = plat::HostPath(std::string_view(path));
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string name = host.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  char* parent = ::realpath(slash == 0 ? "/" : host.substr(0, slash).c_str(), nullptr);
  if (parent == nullptr) return {};
  std::string resolved = parent;
  std::free(parent);
  resolved += (resolved == "/" ? "" : "/") + name;
  if (resolved.size() <= root.size() + 1 || resolved.compare(0, root.size() + 1, root + "/") != 0) return {};
  return resolved;
}

}  // namespace

std::string CheckedDeletionPath(const std::string& path) { return ResolveInside(UnpackRoot(), path); }

bool DeleteFolderTree(const std::string& path) {
  const std::string root = UnpackRoot();
  const std::string resolved = ResolveInside(root, path);
  if (resolved.empty()) return false;
  // Walk down from the private folder one level at a time, never through a
  // link, so that nothing changed since the check can lead outside it.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string rest = resolved.substr(root.size() + 1);
  std::size_t slash = 0;
  while ((slash = rest.find('/')) != std::string::npos) {
    const int next = ::openat(fd, rest.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return false;
    fd = next;
    rest.erase(0, slash + 1);
  }
  struct stat st {};
  bool removed = false;
  if (::fstatat(fd, rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      removed = ::unlinkat(fd, rest.c_str(), 0) == 0;  // the link itself, not what it points to
    } else if (S_ISDIR(st.st_mode)) {
      removed = RemoveTreeAt(fd, rest.c_str(), 0);
    }
  }
  ::close(fd);
  return removed;
}

// ---- zip --------------------------------------------------------------------

namespace {

int ExtractEntry(unzFile zip, const std::string& folder) {
  unz_file_info info{};
  char name[1024];
  int r = unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
  if (r != UNZ_OK) return r;
  if (info.size_filename >= sizeof name) return UNZ_OK;  // a name too long to be one of ours: left out
  // A symbolic link made on a Unix system: left out.
  const unsigned long host = info.version >> 8;
  if (host == 3 && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK) return UNZ_OK;
  const std::string relative = SafeEntryName(std::string(name, info.size_filename));
  if (relative.empty()) return UNZ_OK;  // outside the folder: never written
  if (relative.back() == '/') return MakeFolders(folder, relative) ? UNZ_OK : UNZ_ERRNO;

  std::vector<char> buffer(8192);
  r = unzOpenCurrentFilePassword(zip, nullptr);
  if (r != UNZ_OK) return r;
  const std::string path = folder + "/" + relative;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && relative.find('/') != std::string::npos && MakeFolders(folder, relative))
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    unzCloseCurrentFile(zip);
    return UNZ_ERRNO;
  }
  int error = UNZ_OK;
  for (;;) {
    const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      error = n;
      break;
    }
    if (n == 0) break;
    if (::write(fd, buffer.data(), static_cast<std::size_t>(n)) != n) {
      error = UNZ_ERRNO;
      break;
    }
  }
  ::close(fd);
  if (error == UNZ_OK) {
    const tm_unz& d = info.tmu_date;
    SetTimes(path, LocalTime(static_cast<int>(d.tm_year), static_cast<int>(d.tm_mon) + 1,
                             static_cast<int>(d.tm_mday), static_cast<int>(d.tm_hour), static_cast<int>(d.tm_min),
                             static_cast<int>(d.tm_sec)));
  }
  const int closed = unzCloseCurrentFile(zip);  // also checks the entry's CRC
  return error != UNZ_OK ? error : closed;
}

}  // namespace

int ExtractZipToFolder(const std::string& archive, const std::string& folder) {
  // Paths are built from the folder; the process's current folder is left alone.
  unzFile zip = unzOpen(plat::HostPath(std::string_view(archive)).c_str());
  if (zip == nullptr) return 1;
  const std::string destination = plat::HostPath(std::string_view(folder));
  unz_global_info global{};
  int result = unzGetGlobalInfo(zip, &global);
  if (result == UNZ_OK) result = unzGoToFirstFile(zip);
  for (unsigned long i = 0; result == UNZ_OK && i < global.number_entry; ++i) {
    result = ExtractEntry(zip, destination);
    if (result != UNZ_OK) break;
    if (i + 1 < global.number_entry) result = unzGoToNextFile(zip);
  }
  unzClose(zip);
  return result == UNZ_OK ? 0 : result;
}

// ---- cabinet ------------------------------------------------------------------

bool ExtractCabinet(const std::string& archive) {
  const std::string host = plat::HostPath(std::string_view(archive));
  const std::size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : host.substr(0, slash);
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (folder.size() > 255 || name.size() > 255) return false;
  mscab_decompressor* cabd = mspack_create_cab_decompressor(nullptr);
  if (cabd == nullptr) return false;
  mscabd_cabinet* cabinet = cabd->open(cabd, host.c_str());
  if (cabinet == nullptr) {
    mspack_destroy_cab_decompressor(cabd);
    return false;
  }
  bool ok = true;
  for (mscabd_file* file = cabinet->files; file != nullptr && ok; file = file->next) {
    const std::string relative = SafeEntryName(file->filename ? file->filename : "");
    if (relative.empty() || relative.back() == '/') continue;  // outside the folder: never written
    if (relative.find('/') != std::string::npos && !MakeFolders(folder, relative)) {
      ok = false;
      break;
    }
    const std::string path = folder + "/" + relative;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());  // never through a link
    if (cabd->extract(cabd, file, path.c_str()) != MSPACK_ERR_OK) {
      ok = false;
      break;
    }
    SetTimes(path, LocalTime(file->date_y, file->date_m, file->date_d, file->time_h, file->time_m, file->time_s));
    // The entry's attributes masked to read-only, hidden, system and archive:
    // of these Linux keeps read-only.
    if ((file->attribs & 0x27) & MSCAB_ATTRIB_RDONLY) ::chmod(path.c_str(), 0444);
  }
  cabd->close(cabd, cabinet);
  mspack_destroy_cab_decompressor(cabd);
  return ok;
}
