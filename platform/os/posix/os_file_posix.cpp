// The host's files on POSIX systems (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/os/os_file.h"
#include "platform/win_types.h"

namespace plat::os {

namespace {

// Wraps the POSIX file calls and turns their errno into the Windows-style codes that callers
// compare. A failing call goes through Fail or FromErrno, which also keep the errno for
// LastErrorText; it is held per thread, so the text must be asked for on the thread that failed,
// and a later success does not clear it. File owns one descriptor from Open until Close, while the
// functions taking paths keep nothing open. The private folder functions build on these and check
// the opened folder before its path is reported as usable.
thread_local int lastErrno = 0;

// Picks out two cases before the general table. Open handles EEXIST itself as ERROR_FILE_EXISTS,
// so ERROR_ALREADY_EXISTS comes from calls such as MakeFolder.
Error FromErrno(int e) {
  lastErrno = e;
  if (e == ELOOP) return ERROR_CANT_RESOLVE_FILENAME;
  if (e == EEXIST) return ERROR_ALREADY_EXISTS;
  return ErrorFromErrno(e);
}

// Reads errno, so it must come right after the failed call, before a close or another call can
// change it.
Error Fail() { return FromErrno(errno); }

int Fd(std::intptr_t native) { return static_cast<int>(native); }

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kFile;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

void Describe(const struct stat& st, FileInfo* info) {
  info->kind = KindOf(st.st_mode);
  info->size = static_cast<std::uint64_t>(st.st_size);
  // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes. A file with holes can have less allocated than its size.
  info->allocated = static_cast<std::uint64_t>(st.st_blocks) * 512u;
  info->modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  info->ownedByUser = st.st_uid == ::geteuid();
  info->ownedByAdministrator = st.st_uid == 0;
  // No bit for group or others may be set: 0600 passes, 0640 leaves 040 and does not.
  info->privateToUser = info->ownedByUser && (st.st_mode & 077) == 0;
  info->device = static_cast<std::uint64_t>(st.st_dev);
  info->index = static_cast<std::uint64_t>(st.st_ino);
  info->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
}

}  // namespace

File::~File() { Close(); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    // The source is left at kNone, so its destructor does not close the descriptor that now
    // belongs here; the check above keeps a self-assignment from closing it first.
    native_ = std::exchange(other.native_, kNone);
  }
  return *this;
}

void File::Close() {
  if (native_ != kNone) ::close(Fd(native_));
  native_ = kNone;
}

Error File::ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t* done) const {
  *done = 0;
  // pread may give less than asked, so it is repeated until size is reached or the file ends. The
  // end is no error: reading 100 bytes at offset 50 of an 80-byte file succeeds with done at 30,
  // so callers must look at done.
  while (*done < size) {
    const ssize_t n = ::pread(Fd(native_), static_cast<char*>(data) + *done, size - *done,
                              static_cast<off_t>(offset + *done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    if (n == 0) break;
    *done += static_cast<std::size_t>(n);
  }
  return ERROR_SUCCESS;
}

// Writes the whole block or fails; what was written before a failure stays in the file, and the
// caller is not told how much. Like ReadAt, it leaves the descriptor's own position alone.
Error File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(Fd(native_), static_cast<const char*>(data) + done, size - done,
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    done += static_cast<std::size_t>(n);
  }
  return ERROR_SUCCESS;
}

Error File::Info(FileInfo* info) const {
  struct stat st {};
  if (::fstat(Fd(native_), &st) != 0) return Fail();
  Describe(st, info);
  return ERROR_SUCCESS;
}

Error File::Size(std::uint64_t* size) const {
  struct stat st {};
  if (::fstat(Fd(native_), &st) != 0) return Fail();
  *size = static_cast<std::uint64_t>(st.st_size);
  return ERROR_SUCCESS;
}

Error File::Truncate(std::uint64_t size) const {
  return ::ftruncate(Fd(native_), static_cast<off_t>(size)) == 0 ? ERROR_SUCCESS : Fail();
}

Error File::Sync() const { return ::fsync(Fd(native_)) == 0 ? ERROR_SUCCESS : Fail(); }

Error File::MakePrivate() const { return ::fchmod(Fd(native_), 0600) == 0 ? ERROR_SUCCESS : Fail(); }

Error File::SetMode(std::uint32_t mode) const {
  return ::fchmod(Fd(native_), static_cast<mode_t>(mode & 07777)) == 0 ? ERROR_SUCCESS : Fail();
}

Error File::TryLock(bool* taken) const {
  *taken = false;
  if (::flock(Fd(native_), LOCK_EX | LOCK_NB) == 0) {
    *taken = true;
    return ERROR_SUCCESS;
  }
  // A lock held elsewhere is an answer, not an error: success with taken still false. flock ties
  // the lock to the open file, so a second Open of the same path conflicts even within this
  // process.
  return errno == EWOULDBLOCK ? ERROR_SUCCESS : Fail();
}

// Lists the stretches holding data as offset and length, in rising order. With 12288 bytes of
// which just 4096 to 8191 are data, the first search finds 4096, the hole after it is at 8192, and
// {4096, 4096} is added; the next search from 8192 gives ENXIO and ends the loop. The searches
// move the descriptor's position, which ReadAt and WriteAt do not use.
Error File::DataRanges(std::vector<std::pair<std::uint64_t, std::uint64_t>>* ranges) const {
  ranges->clear();
  std::uint64_t size = 0;
  if (const Error e = Size(&size); e != ERROR_SUCCESS) return e;
  const int fd = Fd(native_);
  off_t at = 0;
  while (static_cast<std::uint64_t>(at) < size) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      // A file system that cannot tell: all of it is data.
      ranges->assign(1, {0, size});
      return ERROR_SUCCESS;
    }
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(size);
    ranges->emplace_back(static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole - data));
    at = hole;
  }
  return ERROR_SUCCESS;
}

Error Open(const std::string& path, const OpenOptions& options, File* file) {
  // Whatever file held is closed first, so after a failure it is closed, not still on the old
  // file.
  file->Close();
  // A terminal opened by its name never becomes the process's controlling one.
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (options.access) {
    case Access::kRead: flags |= O_RDONLY; break;
    case Access::kWrite: flags |= O_WRONLY; break;
    case Access::kReadWrite: flags |= O_RDWR; break;
  }
  switch (options.create) {
    case Create::kOpenExisting: break;
    case Create::kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case Create::kOpenOrCreate: flags |= O_CREAT; break;
    case Create::kTruncateOrCreate: flags |= O_CREAT | O_TRUNC; break;
  }
  if (options.noFollow) flags |= O_NOFOLLOW;
  if (options.nonBlocking) flags |= O_NONBLOCK;
  // Replaces the flags gathered above: for a folder the access, create and nonBlocking options
  // have no effect.
  if (options.folder) flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options.noFollow ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.createMode & 07777));
  if (fd < 0) {
    if (options.folder && errno == ENOTDIR) {
      lastErrno = errno;
      return ERROR_DIRECTORY;
    }
    if (errno == EEXIST) {
      lastErrno = errno;
      return ERROR_FILE_EXISTS;
    }
    return Fail();
  }
  *file = File::Adopt(fd);
  return ERROR_SUCCESS;
}

std::FILE* OpenStream(const std::string& path, const char* mode, Error* error) {
  std::FILE* stream = std::fopen(path.c_str(), mode);  // binary and text are one on POSIX
  *error = stream != nullptr ? ERROR_SUCCESS : Fail();
  return stream;
}

Error Stat(const std::string& path, FileInfo* info, bool followLinks) {
  *info = FileInfo{};
  struct stat st {};
  // Without followLinks a link is described itself, as kLink; with it, a link whose target is gone
  // fails.
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return Fail();
  Describe(st, info);
  return ERROR_SUCCESS;
}

Error MakeFolder(const std::string& path, std::uint32_t mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0 ? ERROR_SUCCESS : Fail();
}

Error RemoveFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail();
  // A link to a folder is removed as a link, leaving its target alone; rmdir would refuse it.
  if (S_ISLNK(st.st_mode)) return ::unlink(path.c_str()) == 0 ? ERROR_SUCCESS : Fail();
  return ::rmdir(path.c_str()) == 0 ? ERROR_SUCCESS : Fail();
}

Error RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? ERROR_SUCCESS : Fail(); }

Error Replace(const std::string& from, const std::string& to) {
  // rename puts the new file in place of an existing one in a single step, so other processes see
  // the old or the new, not a gap. It fails across file systems.
  return ::rename(from.c_str(), to.c_str()) == 0 ? ERROR_SUCCESS : Fail();
}

Error ListFolder(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Fail();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(dir);
  return ERROR_SUCCESS;
}

Error RealPath(const std::string& path, std::string* real) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Fail();
  *real = resolved;
  std::free(resolved);
  return ERROR_SUCCESS;
}

Error ReadLink(const std::string& path, std::string* target) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n < 0) return Fail();
  // readlink adds no terminating zero; its count is the target's length.
  buffer.resize(static_cast<std::size_t>(n));
  *target = std::move(buffer);
  return ERROR_SUCCESS;
}

Error SetModifiedTime(const std::string& path, std::time_t when) {
  struct timeval times[2];
  times[0].tv_sec = when;
  times[0].tv_usec = 0;
  // utimes sets the access time too, so both get the same whole second.
  times[1] = times[0];
  return ::utimes(path.c_str(), times) == 0 ? ERROR_SUCCESS : Fail();
}

Error SetMode(const std::string& path, std::uint32_t mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0 ? ERROR_SUCCESS : Fail();
}

bool MayReadAndWrite(const std::string& path) { return ::access(path.c_str(), R_OK | W_OK) == 0; }

std::string TempFolder() {
  // As the C library's own temporary files do: $TMPDIR when it names a
  // folder, else /tmp. A $TMPDIR left naming a folder that is gone would
  // otherwise end every run that unpacks firmware.
  const char* tmp = std::getenv("TMPDIR");
  struct stat st {};
  const bool usable = tmp != nullptr && *tmp == '/' && ::stat(tmp, &st) == 0 && S_ISDIR(st.st_mode);
  std::string path = usable ? tmp : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ExecutablePath() {
  std::string path;
  if (ReadLink("/proc/self/exe", &path) != ERROR_SUCCESS) return {};
  return path;
}

namespace {

// A folder that only the user can open: owned by uid, mode 0700 exactly.
bool PrivateTo(const struct stat& st, uid_t uid) {
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}

// Makes or finds the user's folder under base and accepts it only after checking owner and mode.
// For base /tmp and uid 1000 the path is /tmp/kivo-1000. The path is filled in on failure too, so
// the return code, not the path, tells whether it may be used.
Error PrivateFolderInFor(const std::string& base, uid_t uid, std::string* path) {
  const std::string name = "/kivo-" + std::to_string(uid);
  std::string real;
  if (const Error e = RealPath(base, &real); e != ERROR_SUCCESS) {
    *path = base + name;
    return e;
  }
  *path = (real == "/" ? std::string() : real) + name;
  const bool made = ::mkdir(path->c_str(), 0700) == 0;
  // EEXIST goes on to the checks below; made stays false, so an existing folder with another mode
  // is refused, not changed.
  if (!made && errno != EEXIST) return Fail();
  // The descriptor, not the name, is checked: a link or a file in its place
  // fails to open as a folder.
  const int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : Fail();
  struct stat st {};
  Error error = ERROR_SUCCESS;
  if (::fstat(fd, &st) != 0) {
    error = Fail();
  } else if (made && st.st_uid == uid && (st.st_mode & 07777) != 0700) {
    // Ours, just made: the creation mask may have taken bits away.
    if (::fchmod(fd, 0700) != 0) error = Fail();
  } else if (!PrivateTo(st, uid)) {
    error = ERROR_ACCESS_DENIED;  // someone else's, or open to others: never used
  }
  ::close(fd);
  return error;
}

}  // namespace

Error PrivateFolder(std::string* path) {
  const uid_t uid = ::geteuid();
  std::string base = TempFolder();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    struct stat st {};
    // The runtime folder is taken just when it is this user's with mode 0700; otherwise the
    // temporary folder stays the base.
    if (::stat(runtime, &st) == 0 && PrivateTo(st, uid)) base = runtime;
  }
  return PrivateFolderInFor(base, uid, path);
}

Error PrivateFolderIn(const std::string& base, std::string* path) {
  return PrivateFolderInFor(base, ::geteuid(), path);
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// The link's text names the PID namespace. A process id means something only within one, so ids
// are comparable when these texts are equal.
std::string ProcessNamespace() {
  std::string link;
  if (ReadLink("/proc/self/ns/pid", &link) != ERROR_SUCCESS) return {};
  return link;
}

bool ProcessRuns(std::uint32_t id) {
  if (id == 0) return false;
  // Signal 0 delivers nothing and just checks. A refusal such as EPERM still means the process
  // exists; 0 is turned away above because kill would take it as the caller's own process group.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

std::string LastErrorText() { return std::strerror(lastErrno); }

bool UserIsSuperuser() { return ::geteuid() == 0; }

}  // namespace plat::os

namespace plat {

// files.h: the private folder of a given user, which tests give as another
// user's to see that a folder of someone else's is refused.
DWORD PrivateFolderIn(const std::string& base, unsigned uid, std::string* path) {
  return os::PrivateFolderInFor(base, static_cast<uid_t>(uid), path);
}

}  // namespace plat
