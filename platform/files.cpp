#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/device.h"
#include "platform/kernel_object.h"
#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace plat {

namespace {

// What a file or device handle shares: a position and the open arguments.
class StreamObject : public KernelObject {
 public:
  StreamObject(DWORD access, DWORD flags) : access_(access), flags_(flags) {}
  bool CanRead() const { return (access_ & (GENERIC_READ | GENERIC_ALL)) != 0; }
  bool CanWrite() const { return (access_ & (GENERIC_WRITE | GENERIC_ALL)) != 0; }
  bool Overlapped() const { return (flags_ & FILE_FLAG_OVERLAPPED) != 0; }

  ULONGLONG position = 0;  // only the owning thread moves it; no lock

  virtual DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) = 0;
  virtual DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) = 0;
  virtual DeviceResult Control(DWORD, const void*, DWORD, void*, DWORD) {
    return {ERROR_INVALID_FUNCTION, 0};
  }
  virtual void WriteAsync(ULONGLONG offset, const void* data, DWORD size, Device::Completion done) {
    done(WriteAt(offset, data, size));
  }
  virtual void Cancel() {}
  // Size for FILE_END; false when the object has none.
  virtual bool Size(ULONGLONG* size) = 0;

 private:
  DWORD access_;
  DWORD flags_;
};

class HostFileObject : public StreamObject {
 public:
  HostFileObject(int fd, DWORD access, DWORD flags, bool directory)
      : StreamObject(access, flags), fd_(fd), directory_(directory) {}
  ~HostFileObject() override { ::close(fd_); }

  DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) override {
    if (directory_) return {ERROR_ACCESS_DENIED, 0};
    DWORD done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd_, static_cast<char*>(data) + done, size - done,
                                static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return {ErrorFromErrno(errno), done};
      }
      if (n == 0) break;  // end of file: a short read is a success
      done += static_cast<DWORD>(n);
    }
    return {ERROR_SUCCESS, done};
  }

  DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) override {
    if (directory_) return {ERROR_ACCESS_DENIED, 0};
    DWORD done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, static_cast<const char*>(data) + done, size - done,
                                 static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return {ErrorFromErrno(errno), done};
      }
      done += static_cast<DWORD>(n);
    }
    return {ERROR_SUCCESS, done};
  }

  bool Size(ULONGLONG* size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    *size = static_cast<ULONGLONG>(st.st_size);
    return true;
  }

 private:
  int fd_;
  bool directory_;
};

class DeviceHandleObject : public StreamObject {
 public:
  DeviceHandleObject(std::shared_ptr<Device> device, DWORD access, DWORD flags)
      : StreamObject(access, flags), device_(std::move(device)) {}
  ~DeviceHandleObject() override { device_->Closed(); }

  DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) override {
    return device_->ReadAt(offset, data, size);
  }
  DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) override {
    return device_->WriteAt(offset, data, size);
  }
  DeviceResult Control(DWORD code, const void* in, DWORD inSize, void* out,
                       DWORD outSize) override {
    return device_->Control(code, in, inSize, out, outSize);
  }
  void WriteAsync(ULONGLONG offset, const void* data, DWORD size, Device::Completion done) override {
    device_->WriteAsync(offset, data, size, std::move(done));
  }
  void Cancel() override { device_->CancelPending(); }
  bool Size(ULONGLONG*) override { return false; }

 private:
  std::shared_ptr<Device> device_;
};

std::shared_ptr<StreamObject> Stream(HANDLE handle) {
  auto object = LookupHandleAs<StreamObject>(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE OpenHostFile(const std::string& hostPath, DWORD access, DWORD disposition, DWORD flags) {
  if (hostPath.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  const bool exists = ::stat(hostPath.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    // Folders open only with backup semantics, and only as they are.
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || disposition == CREATE_NEW ||
        disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
      SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      SetLastError(ErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<HostFileObject>(fd, access, flags, true));
  }

  const bool read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  const bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  int oflags = O_CLOEXEC;
  oflags |= (read && write) ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
  switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      oflags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  const int fd = ::open(hostPath.c_str(), oflags, 0666);
  if (fd < 0) {
    const int e = errno;
    SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(e));
    return INVALID_HANDLE_VALUE;
  }
  // As on Windows, a successful open that found the file reports it.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return InsertHandle(std::make_shared<HostFileObject>(fd, access, flags, false));
}

}  // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring path(name);
  if (IsDevicePath(path)) {
    std::shared_ptr<Device> device;
    const DWORD error =
        CurrentDevices().OpenDevice(path, DeviceOpenRequest{access, share, flags}, &device);
    if (error != ERROR_SUCCESS || !device) {
      SetLastError(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<DeviceHandleObject>(std::move(device), access, flags));
  }
  return OpenHostFile(HostPath(path), access, disposition, flags);
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring wide = Utf8ToWide(name);
  return CreateFileW(wide.c_str(), access, share, attributes, disposition, flags, templateFile);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD* read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  auto stream = Stream(file);
  if (!stream) return FALSE;
  if (!stream->CanRead()) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && size != 0) return Fail(ERROR_NOACCESS);
  const ULONGLONG offset =
      overlapped ? (ULONGLONG{overlapped->OffsetHigh} << 32) | overlapped->Offset : stream->position;
  const DeviceResult r = stream->ReadAt(offset, buffer, size);
  if (!overlapped) stream->position = offset + r.transferred;
  if (read) *read = r.transferred;
  if (r.error != ERROR_SUCCESS) return Fail(r.error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, DWORD* written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  auto stream = Stream(file);
  if (!stream) return FALSE;
  if (!stream->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && size != 0) return Fail(ERROR_NOACCESS);
  const ULONGLONG offset =
      overlapped ? (ULONGLONG{overlapped->OffsetHigh} << 32) | overlapped->Offset : stream->position;
  const DeviceResult r = stream->WriteAt(offset, buffer, size);
  if (!overlapped) stream->position = offset + r.transferred;
  if (written) *written = r.transferred;
  if (r.error != ERROR_SUCCESS) return Fail(r.error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE completion) {
  auto stream = Stream(file);
  if (!stream) return FALSE;
  if (!stream->Overlapped() || overlapped == nullptr || completion == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (!stream->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && size != 0) return Fail(ERROR_NOACCESS);
  const ULONGLONG offset = (ULONGLONG{overlapped->OffsetHigh} << 32) | overlapped->Offset;
  std::shared_ptr<ThreadState> issuer = CurrentThreadToken();
  stream->WriteAsync(offset, buffer, size, [issuer, overlapped, completion](DeviceResult r) {
    QueueCompletion(issuer, [overlapped, completion, r] {
      overlapped->Internal = r.error;
      overlapped->InternalHigh = r.transferred;
      completion(r.error, r.transferred, overlapped);
    });
  });
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CancelIo(HANDLE file) {
  auto stream = Stream(file);
  if (!stream) return FALSE;
  stream->Cancel();
  return TRUE;
}

namespace {

// Moves the position of a file or device handle (the 64-bit form of SetFilePointer).
BOOL MoveFilePointer(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
  auto stream = Stream(file);
  if (!stream) return FALSE;
  LONGLONG base = 0;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = static_cast<LONGLONG>(stream->position); break;
    case FILE_END: {
      ULONGLONG size = 0;
      if (!stream->Size(&size)) return Fail(ERROR_INVALID_FUNCTION);
      base = static_cast<LONGLONG>(size);
      break;
    }
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  const LONGLONG target = base + distance.QuadPart;
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  stream->position = static_cast<ULONGLONG>(target);
  if (newPosition) newPosition->QuadPart = target;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method) {
  LARGE_INTEGER distance{};
  if (distanceHigh) {
    distance.QuadPart = static_cast<LONGLONG>(
        (static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
        static_cast<DWORD>(distanceLow));
  } else {
    distance.QuadPart = distanceLow;  // a lone 32-bit distance is signed
  }
  LARGE_INTEGER position{};
  if (!MoveFilePointer(file, distance, &position, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = position.u.HighPart;
  return position.u.LowPart;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     DWORD* returned, LPOVERLAPPED) {
  if (returned) *returned = 0;
  auto stream = Stream(device);
  if (!stream) return FALSE;
  if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0))
    return Fail(ERROR_NOACCESS);
  const DeviceResult r = stream->Control(code, in, inSize, out, outSize);
  if (returned) *returned = r.transferred;
  if (r.error != ERROR_SUCCESS) return Fail(r.error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- folders ------------------------------------------------------------

namespace {

BOOL FromPosix(int result) {
  if (result != 0) return Fail(ErrorFromErrno(errno));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

char gOwnerOnlyMarker;
SECURITY_ATTRIBUTES gOwnerOnly{sizeof(SECURITY_ATTRIBUTES), &gOwnerOnlyMarker, FALSE};

BOOL MakeDirectory(const std::string& path, LPSECURITY_ATTRIBUTES attributes) {
  if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  const mode_t mode = attributes == &gOwnerOnly ? 0700 : 0777;
  if (::mkdir(path.c_str(), mode) != 0) return Fail(ErrorFromErrno(errno));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL RemoveDirectoryHost(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno));
  if (S_ISLNK(st.st_mode)) return FromPosix(::unlink(path.c_str()));
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  return FromPosix(::rmdir(path.c_str()));
}

BOOL DeleteFileHost(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  return FromPosix(::unlink(path.c_str()));
}

}  // namespace

LPSECURITY_ATTRIBUTES OwnerOnlySecurity() { return &gOwnerOnly; }

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return MakeDirectory(HostPath(std::string_view(path)), attributes);
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return RemoveDirectoryHost(HostPath(std::string_view(path)));
}

BOOL DeleteFileA(LPCSTR path) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return DeleteFileHost(HostPath(std::string_view(path)));
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string host = HostPath(std::string_view(path));
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  if (S_ISLNK(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (::chmod(host.c_str(), mode) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- well-known paths ---------------------------------------------------

namespace {

std::string TempFolder() {
  // As the C library's own temporary files do: $TMPDIR when it names a
  // folder, else /tmp. A $TMPDIR left naming a folder that is gone would
  // otherwise end every run that unpacks firmware.
  const char* tmp = std::getenv("TMPDIR");
  struct stat st {};
  const bool usable = tmp != nullptr && *tmp == '/' && ::stat(tmp, &st) == 0 && S_ISDIR(st.st_mode);
  std::string path = usable ? tmp : "/tmp";
  if (path.back() != '/') path.push_back('/');
  return path;
}

template <class Char>
DWORD CopyOut(const std::basic_string<Char>& text, DWORD size, Char* buffer) {
  const auto length = static_cast<DWORD>(text.size());
  if (buffer == nullptr || size <= length) return length + 1;
  std::copy(text.begin(), text.end(), buffer);
  buffer[length] = Char{};
  return length;
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

template <class Char>
DWORD ModulePath(HMODULE module, Char* buffer, DWORD size, const std::basic_string<Char>& path) {
  if (module != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const DWORD length = std::min<DWORD>(static_cast<DWORD>(path.size()), size - 1);
  std::copy(path.begin(), path.begin() + length, buffer);
  buffer[length] = Char{};
  SetLastError(length < path.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return length;
}

}  // namespace

DWORD GetTempPathA(DWORD size, LPSTR buffer) { return CopyOut(TempFolder(), size, buffer); }

namespace {

// A folder that only the user can open: owned by uid, mode 0700 exactly.
bool PrivateTo(const struct stat& st, unsigned uid) {
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}

}  // namespace

DWORD PrivateFolderIn(const std::string& base, unsigned uid, std::string* path) {
  const std::string name = "/kivo-" + std::to_string(uid);
  char* real = ::realpath(base.c_str(), nullptr);
  if (real == nullptr) {
    const int e = errno;
    *path = base + name;
    return ErrorFromErrno(e);
  }
  *path = std::string(real) + name;
  std::free(real);
  const bool made = ::mkdir(path->c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return ErrorFromErrno(errno);
  // The descriptor, not the name, is checked: a link or a file in its place
  // fails to open as a folder.
  const int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
  struct stat st {};
  DWORD error = ERROR_SUCCESS;
  if (::fstat(fd, &st) != 0) {
    error = ErrorFromErrno(errno);
  } else if (made && st.st_uid == uid && (st.st_mode & 07777) != 0700) {
    // Ours, just made: the creation mask may have taken bits away.
    if (::fchmod(fd, 0700) != 0) error = ErrorFromErrno(errno);
  } else if (!PrivateTo(st, uid)) {
    error = ERROR_ACCESS_DENIED;  // someone else's, or open to others: never used
  }
  ::close(fd);
  return error;
}

DWORD GetPrivateTempFolder(std::string* path) {
  const unsigned uid = static_cast<unsigned>(::geteuid());
  std::string base = TempFolder();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && PrivateTo(st, uid)) base = runtime;
  }
  return PrivateFolderIn(base, uid, path);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  return ModulePath(module, buffer, size, ExecutablePath());
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  std::FILE* file = std::fopen(HostPath(std::string_view(path)).c_str(), mode);
  SetLastError(file ? ERROR_SUCCESS : ErrorFromErrno(errno));
  return file;
}

std::FILE* OpenStdioFile(const std::wstring& path, const char* mode) {
  return OpenStdioFile(WideToUtf8(path), mode);
}

}  // namespace plat
