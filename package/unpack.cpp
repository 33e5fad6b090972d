#include "package/unpack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <minizip/unzip.h>
#include <mspack.h>

#include <signal.h>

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

// Writes all of data to fd; false with errno set (ENOSPC when the system
// took nothing and said nothing).
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void Fail(UnpackFailure* failure, const std::string& file, int systemError, const std::string& detail = "") {
  if (failure == nullptr) return;
  failure->file = file;
  failure->systemError = systemError;
  failure->detail = detail;
}

// Records this process as the folder's owner, so that a later run can tell
// a folder of a run that was killed from one of a run that goes on.
// The process id namespace this process lives in ("pid:[4026531836]"):
// an id means a process only within its namespace. Empty when unknown.
std::string PidNamespace() {
  char link[128];
  const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

bool WriteOwner(const std::string& folder) {
  const std::string path = folder + "/" + kUnpackOwnerFile;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string pid = std::to_string(::getpid()) + " " + PidNamespace() + "\n";
  const bool written = WriteAll(fd, pid.data(), pid.size());
  const int error = errno;
  if (::close(fd) != 0 && written) return false;
  errno = error;
  return written;
}

// The owner recorded in a folder of the private one (opened below it,
// never through a link); 0 when none is recorded.
pid_t RecordedOwner(int rootFd, const std::string& name) {
  const int folder = ::openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return 0;
  const int fd = ::openat(folder, kUnpackOwnerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(folder);
  if (fd < 0) return 0;
  char text[160] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || *end != ' ' || pid <= 0 || pid > 0x3FFFFFFF) return 0;
  // An id of another namespace (another container sharing the folder) says
  // nothing about the processes here.
  const std::string space = PidNamespace();
  if (space.empty() || std::string(end + 1) != space + "\n") return 0;
  return static_cast<pid_t>(pid);
}

// A name CreateUniqueTempFolder gives: a signed decimal number.
bool IsUnpackFolderName(const std::string& name) {
  const std::size_t digits = name.size() > 1 && name[0] == '-' ? 1 : 0;
  return name.size() > digits && name.find_first_not_of("0123456789", digits) == std::string::npos;
}

}  // namespace

std::string SystemReason(int systemError) {
  char buffer[256];
  // The GNU form: the text may or may not be put into the buffer.
  const char* text = ::strerror_r(systemError, buffer, sizeof buffer);
  return text != nullptr ? text : "error " + std::to_string(systemError);
}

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
      if (!WriteOwner(candidate)) {
        const int error = errno;
        DeleteFolderTree(candidate);
        errno = error;
        return false;
      }
      *path = candidate;
      return true;
    }
    const plat::DWORD error = plat::GetLastError();
    if (error != plat::ERROR_ALREADY_EXISTS && error != plat::ERROR_FILE_EXISTS) {
      errno = error == plat::ERROR_DISK_FULL ? ENOSPC : (error == plat::ERROR_ACCESS_DENIED ? EACCES : EIO);
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

int RemoveAbandonedUnpackFolders() {
  const std::string root = UnpackRoot();
  if (root.empty()) return 0;
  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rootFd < 0) return 0;
  std::vector<std::string> abandoned;
  if (DIR* dir = ::fdopendir(::dup(rootFd))) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (!IsUnpackFolderName(name)) continue;
      struct stat st {};
      if (::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      const pid_t owner = RecordedOwner(rootFd, name);
      // Only a process that is surely gone gives up its folder: one that
      // lives (or that this user may not signal) keeps it.
      if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) abandoned.push_back(name);
    }
    ::closedir(dir);
  }
  ::close(rootFd);
  int removed = 0;
  for (const std::string& name : abandoned) removed += DeleteFolderTree(root + "/" + name) ? 1 : 0;
  return removed;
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

bool WriteArchiveFile(const std::string& path, const void* bytes, std::size_t size) {
  const std::string host = plat::HostPath(std::string_view(path));
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = WriteAll(fd, static_cast<const char*>(bytes), size);
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(host.c_str());
    errno = error;
  }
  return written;
}

// ---- zip --------------------------------------------------------------------

namespace {

// minizip's code for a damaged entry, in words.
std::string ZipDamage(int code) {
  switch (code) {
    case UNZ_CRCERROR: return "its checksum does not match";
    case UNZ_BADZIPFILE: return "the archive's structure is broken";
    case Z_DATA_ERROR: return "its compressed data is broken";
    case Z_BUF_ERROR: return "its compressed data ends too early";
    case UNZ_ERRNO: return "the archive cannot be read to its end";
    default: return "error " + std::to_string(code);
  }
}

int ExtractEntry(unzFile zip, const std::string& folder, UnpackFailure* failure) {
  unz_file_info info{};
  char name[1024];
  int r = unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
  if (r != UNZ_OK) {
    Fail(failure, "", 0, ZipDamage(r));
    return r;
  }
  if (info.size_filename >= sizeof name) return UNZ_OK;  // a name too long to be one of ours: left out
  // A symbolic link made on a Unix system: left out.
  const unsigned long host = info.version >> 8;
  if (host == 3 && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK) return UNZ_OK;
  const std::string relative = SafeEntryName(std::string(name, info.size_filename));
  if (relative.empty()) return UNZ_OK;  // outside the folder: never written
  if (relative.back() == '/') {
    if (MakeFolders(folder, relative)) return UNZ_OK;
    Fail(failure, relative, errno);
    return UNZ_ERRNO;
  }

  std::vector<char> buffer(8192);
  r = unzOpenCurrentFilePassword(zip, nullptr);
  if (r != UNZ_OK) {
    Fail(failure, relative, 0, ZipDamage(r));
    return r;
  }
  const std::string path = folder + "/" + relative;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && relative.find('/') != std::string::npos && MakeFolders(folder, relative))
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    Fail(failure, relative, errno);
    unzCloseCurrentFile(zip);
    return UNZ_ERRNO;
  }
  int error = UNZ_OK;
  for (;;) {
    const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      error = n;
      Fail(failure, relative, 0, ZipDamage(n));
      break;
    }
    if (n == 0) break;
    if (!WriteAll(fd, buffer.data(), static_cast<std::size_t>(n))) {
      error = UNZ_ERRNO;
      Fail(failure, relative, errno);
      break;
    }
  }
  // A file system that reports a failed write only at the close.
  if (::close(fd) != 0 && error == UNZ_OK) {
    error = UNZ_ERRNO;
    Fail(failure, relative, errno);
  }
  const int closed = unzCloseCurrentFile(zip);  // also checks the entry's CRC
  if (error == UNZ_OK && closed != UNZ_OK) {
    error = closed;
    Fail(failure, relative, 0, ZipDamage(closed));
  }
  if (error != UNZ_OK) {
    // Nothing half written stays for the device code to find.
    ::unlink(path.c_str());
    return error;
  }
  const tm_unz& d = info.tmu_date;
  SetTimes(path, LocalTime(static_cast<int>(d.tm_year), static_cast<int>(d.tm_mon) + 1, static_cast<int>(d.tm_mday),
                           static_cast<int>(d.tm_hour), static_cast<int>(d.tm_min), static_cast<int>(d.tm_sec)));
  return UNZ_OK;
}

}  // namespace

int ExtractZipToFolder(const std::string& archive, const std::string& folder, UnpackFailure* failure) {
  // Paths are built from the folder; the process's current folder is left alone.
  const std::string archivePath = plat::HostPath(std::string_view(archive));
  const std::string archiveName = archivePath.substr(archivePath.rfind('/') + 1);
  errno = 0;
  unzFile zip = unzOpen(archivePath.c_str());
  if (zip == nullptr) {
    Fail(failure, archiveName, errno, errno == 0 ? "it is not a zip archive" : "");
    return 1;
  }
  const std::string destination = plat::HostPath(std::string_view(folder));
  unz_global_info global{};
  int result = unzGetGlobalInfo(zip, &global);
  if (result == UNZ_OK) result = unzGoToFirstFile(zip);
  if (result != UNZ_OK) Fail(failure, archiveName, 0, ZipDamage(result));
  for (unsigned long i = 0; result == UNZ_OK && i < global.number_entry; ++i) {
    result = ExtractEntry(zip, destination, failure);
    if (result != UNZ_OK) break;
    if (i + 1 < global.number_entry) {
      result = unzGoToNextFile(zip);
      if (result != UNZ_OK) Fail(failure, archiveName, 0, ZipDamage(result));
    }
  }
  unzClose(zip);
  return result == UNZ_OK ? 0 : result;
}

// ---- cabinet ------------------------------------------------------------------

namespace {

// libmspack's code for a damaged cabinet, in words.
std::string CabinetDamage(int code) {
  switch (code) {
    case MSPACK_ERR_SIGNATURE: return "it is not a cabinet";
    case MSPACK_ERR_DATAFORMAT: return "its structure is broken";
    case MSPACK_ERR_CHECKSUM: return "its checksum does not match";
    case MSPACK_ERR_DECRUNCH: return "its compressed data is broken";
    case MSPACK_ERR_READ: return "the archive ends too early";
    default: return "error " + std::to_string(code);
  }
}

}  // namespace

bool ExtractCabinet(const std::string& archive, UnpackFailure* failure) {
  const std::string host = plat::HostPath(std::string_view(archive));
  const std::size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : host.substr(0, slash);
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (folder.size() > 255 || name.size() > 255) {
    Fail(failure, name, ENAMETOOLONG);
    return false;
  }
  mscab_decompressor* cabd = mspack_create_cab_decompressor(nullptr);
  if (cabd == nullptr) {
    Fail(failure, name, ENOMEM);
    return false;
  }
  errno = 0;
  mscabd_cabinet* cabinet = cabd->open(cabd, host.c_str());
  if (cabinet == nullptr) {
    const int code = cabd->last_error(cabd);
    if (code == MSPACK_ERR_OPEN || code == MSPACK_ERR_NOMEMORY)
      Fail(failure, name, errno != 0 ? errno : (code == MSPACK_ERR_OPEN ? ENOENT : ENOMEM));
    else
      Fail(failure, name, 0, CabinetDamage(code));
    mspack_destroy_cab_decompressor(cabd);
    return false;
  }
  bool ok = true;
  for (mscabd_file* file = cabinet->files; file != nullptr && ok; file = file->next) {
    const std::string relative = SafeEntryName(file->filename ? file->filename : "");
    if (relative.empty() || relative.back() == '/') continue;  // outside the folder: never written
    if (relative.find('/') != std::string::npos && !MakeFolders(folder, relative)) {
      Fail(failure, relative, errno);
      ok = false;
      break;
    }
    const std::string path = folder + "/" + relative;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());  // never through a link
    errno = 0;
    const int code = cabd->extract(cabd, file, path.c_str());
    if (code != MSPACK_ERR_OK) {
      if (code == MSPACK_ERR_OPEN || code == MSPACK_ERR_WRITE || code == MSPACK_ERR_NOMEMORY)
        Fail(failure, relative, errno != 0 ? errno : (code == MSPACK_ERR_NOMEMORY ? ENOMEM : EIO));
      else
        Fail(failure, relative, 0, CabinetDamage(code));
      ::unlink(path.c_str());  // nothing half written stays
      ok = false;
      break;
    }
    // The library's buffered writes can fail unseen at the close: the
    // size tells.
    if (::lstat(path.c_str(), &st) != 0 || st.st_size != static_cast<off_t>(file->length)) {
      Fail(failure, relative, ENOSPC);
      ::unlink(path.c_str());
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
