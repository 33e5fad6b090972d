#include "platform/files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/device.h"
#include "platform/kernel_object.h"
#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/os/os_file.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace plat {

namespace {

// What a file or device handle shares: a position and the open arguments.
class StreamObject : public KernelObject {
 public:
  StreamObject(DWORD access, DWORD flags) : access_(access), flags_(flags) {}
  // Only the generic bits count, and GENERIC_ALL grants both directions. A handle opened with
  // access 0 fails ReadFile and WriteFile, but the seek and control calls do not ask for either
  // right.
  bool CanRead() const { return (access_ & (GENERIC_READ | GENERIC_ALL)) != 0; }
  bool CanWrite() const { return (access_ & (GENERIC_WRITE | GENERIC_ALL)) != 0; }
  bool Overlapped() const { return (flags_ & FILE_FLAG_OVERLAPPED) != 0; }

  ULONGLONG position = 0;  // only the owning thread moves it; no lock

  // The offset is an argument, so implementations leave position alone; ReadFile and WriteFile
  // advance it by the count returned.
  virtual DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) = 0;
  virtual DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) = 0;
  // Default for objects that know no control codes, such as host files.
  virtual DeviceResult Control(DWORD, const void*, DWORD, void*, DWORD) {
    return {ERROR_INVALID_FUNCTION, 0};
  }
  // Default for objects without asynchronous writes: the write is finished and done has run before
  // this returns, so Cancel has nothing to stop.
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
  HostFileObject(os::File file, DWORD access, DWORD flags, bool directory)
      : StreamObject(access, flags), file_(std::move(file)), directory_(directory) {}

  DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) override {
    if (directory_) return {ERROR_ACCESS_DENIED, 0};
    std::size_t done = 0;
    const os::Error error = file_.ReadAt(offset, data, size, &done);  // short at the end: a success
    return {error, static_cast<DWORD>(done)};
  }

  DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) override {
    if (directory_) return {ERROR_ACCESS_DENIED, 0};
    const os::Error error = file_.WriteAt(offset, data, size);
    return {error, error == ERROR_SUCCESS ? size : 0};
  }

  bool Size(ULONGLONG* size) override {
    std::uint64_t bytes = 0;
    if (file_.Size(&bytes) != ERROR_SUCCESS) return false;
    *size = bytes;
    return true;
  }

 private:
  os::File file_;
  bool directory_;
};

// Passes each operation on to a device. The shared pointer keeps the device alive as long as the
// handle object, and the destructor tells it that this opening has ended. The pointer must not be
// null, since no method checks it.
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
  // A device reports no size here, which makes a seek from FILE_END fail with
  // ERROR_INVALID_FUNCTION.
  bool Size(ULONGLONG*) override { return false; }

 private:
  std::shared_ptr<Device> device_;
};

// Sets the last error itself, so callers just return FALSE on null. The returned reference keeps
// the object alive for the whole call, even if the handle is closed meanwhile.
std::shared_ptr<StreamObject> Stream(HANDLE handle) {
  auto object = LookupHandleAs<StreamObject>(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Lets a failing path set the error and return in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE OpenHostFile(const std::string& hostPath, DWORD access, DWORD disposition, DWORD flags) {
  if (hostPath.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  os::FileInfo info;
  const bool exists = os::Stat(hostPath, &info) == ERROR_SUCCESS;
  if (exists && info.kind == os::FileKind::kFolder) {
    // Folders open only with backup semantics, and only as they are.
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || disposition == CREATE_NEW ||
        disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
      SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    os::OpenOptions options;
    options.folder = true;
    os::File folder;
    if (const os::Error error = os::Open(hostPath, options, &folder); error != ERROR_SUCCESS) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<HostFileObject>(std::move(folder), access, flags, true));
  }

  const bool read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  const bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  os::OpenOptions options;
  options.access = (read && write) ? os::Access::kReadWrite : (write ? os::Access::kWrite : os::Access::kRead);
  switch (disposition) {
    case CREATE_NEW: options.create = os::Create::kCreateNew; break;
    case CREATE_ALWAYS: options.create = os::Create::kTruncateOrCreate; break;
    case OPEN_EXISTING: options.create = os::Create::kOpenExisting; break;
    case OPEN_ALWAYS: options.create = os::Create::kOpenOrCreate; break;
    case TRUNCATE_EXISTING:
      if (!write || !exists) {
        SetLastError(!write ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      options.create = os::Create::kTruncateOrCreate;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  os::File file;
  if (const os::Error error = os::Open(hostPath, options, &file); error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // As on Windows, a successful open that found the file reports it.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return InsertHandle(std::make_shared<HostFileObject>(std::move(file), access, flags, false));
}

}  // namespace

// Chooses between device and host file by the name alone. Device paths go on unchanged, while
// other names are first turned into host paths.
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
    // A missing device counts as a failure even without an error code, because DeviceHandleObject
    // relies on a non-null pointer.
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
  // Narrow names are taken as UTF-8 and go through the wide function, so both forms follow the
  // same rules.
  const std::wstring wide = Utf8ToWide(name);
  return CreateFileW(wide.c_str(), access, share, attributes, disposition, flags, templateFile);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD* read, LPOVERLAPPED overlapped) {
  // Cleared before any check, so that each failure leaves a defined count.
  if (read) *read = 0;
  auto stream = Stream(file);
  if (!stream) return FALSE;
  if (!stream->CanRead()) return Fail(ERROR_ACCESS_DENIED);
  // A null buffer is accepted only for a transfer of zero bytes.
  if (buffer == nullptr && size != 0) return Fail(ERROR_NOACCESS);
  // An OVERLAPPED record supplies the offset from its two halves: OffsetHigh 1 and Offset 0x10
  // give 0x100000010. Without one, the handle's own position is used. The read is carried out
  // before returning in both cases.
  const ULONGLONG offset =
      overlapped ? (ULONGLONG{overlapped->OffsetHigh} << 32) | overlapped->Offset : stream->position;
  const DeviceResult r = stream->ReadAt(offset, buffer, size);
  // Moves on by what was transferred, even after an error. Reading with an OVERLAPPED record
  // leaves the position as it was.
  if (!overlapped) stream->position = offset + r.transferred;
  if (read) *read = r.transferred;
  if (r.error != ERROR_SUCCESS) return Fail(r.error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Follows the same steps as ReadFile, with write access required. An OVERLAPPED record only
// selects the offset; the write is done when the call returns.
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

// The buffer and the OVERLAPPED record must stay valid until the completion routine has run. TRUE
// means only that the write was handed over; its outcome reaches the caller through the routine.
BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE completion) {
  auto stream = Stream(file);
  if (!stream) return FALSE;
  if (!stream->Overlapped() || overlapped == nullptr || completion == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (!stream->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && size != 0) return Fail(ERROR_NOACCESS);
  const ULONGLONG offset = (ULONGLONG{overlapped->OffsetHigh} << 32) | overlapped->Offset;
  // Taken now, on the calling thread, because the device may report completion from another one.
  // The shared pointer keeps the thread's state alive until then.
  std::shared_ptr<ThreadState> issuer = CurrentThreadToken();
  stream->WriteAsync(offset, buffer, size, [issuer, overlapped, completion](DeviceResult r) {
    // The record is filled in inside the queued call, just before the routine runs, so it still
    // shows no result while the completion is waiting in the queue.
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
  // Does nothing for a host file, whose writes are finished by the time WriteFileEx returns; the
  // call still succeeds.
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
      // Only FILE_END needs the size, so handles without one can still be moved from the start or
      // the current position.
      if (!stream->Size(&size)) return Fail(ERROR_INVALID_FUNCTION);
      base = static_cast<LONGLONG>(size);
      break;
    }
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  // With a size of 100, a distance of -30 from FILE_END gives 70. A target past the end is
  // accepted and does not change the file; a negative one is refused and leaves the position as it
  // was.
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
    // Joins the halves as unsigned values, because sign extension of the low half would overwrite
    // the high one. High -1 with low -16 becomes 0xFFFFFFFFFFFFFFF0, which is -16 again as a
    // signed number.
    distance.QuadPart = static_cast<LONGLONG>(
        (static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
        static_cast<DWORD>(distanceLow));
  } else {
    distance.QuadPart = distanceLow;  // a lone 32-bit distance is signed
  }
  LARGE_INTEGER position{};
  // INVALID_SET_FILE_POINTER can also be the low half of a valid position. Callers tell the two
  // apart by the last error, which a successful move sets to ERROR_SUCCESS.
  if (!MoveFilePointer(file, distance, &position, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = position.u.HighPart;
  return position.u.LowPart;
}

// Runs to its end before returning. A host file answers ERROR_INVALID_FUNCTION through the default
// Control.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     DWORD* returned, LPOVERLAPPED) {
  if (returned) *returned = 0;
  auto stream = Stream(device);
  if (!stream) return FALSE;
  if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0))
    return Fail(ERROR_NOACCESS);
  const DeviceResult r = stream->Control(code, in, inSize, out, outSize);
  // Stored before the error is looked at, so a count that comes with a failure still reaches the
  // caller.
  if (returned) *returned = r.transferred;
  if (r.error != ERROR_SUCCESS) return Fail(r.error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- folders ------------------------------------------------------------

namespace {

BOOL Result(os::Error error) {
  if (error != ERROR_SUCCESS) return Fail(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Only its address is used, to give the attributes a descriptor pointer that is not null.
char gOwnerOnlyMarker;
SECURITY_ATTRIBUTES gOwnerOnly{sizeof(SECURITY_ATTRIBUTES), &gOwnerOnlyMarker, FALSE};

BOOL MakeDirectory(const std::string& path, LPSECURITY_ATTRIBUTES attributes) {
  if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  return Result(os::MakeFolder(path, attributes == &gOwnerOnly ? 0700 : 0777));
}

BOOL RemoveDirectoryHost(const std::string& path) {
  os::FileInfo info;
  if (const os::Error error = os::Stat(path, &info, false); error != ERROR_SUCCESS) return Fail(error);
  if (info.kind != os::FileKind::kLink && info.kind != os::FileKind::kFolder) return Fail(ERROR_DIRECTORY);
  return Result(os::RemoveFolder(path));
}

BOOL DeleteFileHost(const std::string& path) {
  os::FileInfo info;
  if (const os::Error error = os::Stat(path, &info, false); error != ERROR_SUCCESS) return Fail(error);
  if (info.kind == os::FileKind::kFolder) return Fail(ERROR_ACCESS_DENIED);
  return Result(os::RemoveFile(path));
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
  os::FileInfo info;
  if (const os::Error error = os::Stat(host, &info, false); error != ERROR_SUCCESS) return Fail(error);
  if (info.kind == os::FileKind::kLink) return Fail(ERROR_ACCESS_DENIED);
  const std::uint32_t mode =
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (info.mode & ~std::uint32_t{0222}) : (info.mode | 0200);
  return Result(os::SetMode(host, mode));
}

// ---- well-known paths ---------------------------------------------------

namespace {

// The temporary folder as GetTempPath gives it: with a separator at its end.
std::string TempFolder() {
  std::string path = os::TempFolder();
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

// "/tmp/" has length 5: a size of 5 returns 6 and writes nothing, while a size of 6 copies the
// text with its terminator and returns 5.
template <class Char>
DWORD CopyOut(const std::basic_string<Char>& text, DWORD size, Char* buffer) {
  const auto length = static_cast<DWORD>(text.size());
  if (buffer == nullptr || size <= length) return length + 1;
  std::copy(text.begin(), text.end(), buffer);
  buffer[length] = Char{};
  return length;
}

std::string ExecutablePath() { return os::ExecutablePath(); }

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
  // Unlike CopyOut, this cuts the text to fit: a path of 10 characters with a size of 8 yields 7
  // characters and a terminator, returns 7 and sets ERROR_INSUFFICIENT_BUFFER.
  const DWORD length = std::min<DWORD>(static_cast<DWORD>(path.size()), size - 1);
  std::copy(path.begin(), path.begin() + length, buffer);
  buffer[length] = Char{};
  SetLastError(length < path.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return length;
}

}  // namespace

DWORD GetTempPathA(DWORD size, LPSTR buffer) { return CopyOut(TempFolder(), size, buffer); }

DWORD GetPrivateTempFolder(std::string* path) { return os::PrivateFolder(path); }

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  return ModulePath(module, buffer, size, ExecutablePath());
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  os::Error error = ERROR_SUCCESS;
  std::FILE* file = os::OpenStream(HostPath(std::string_view(path)), mode, &error);
  SetLastError(error);
  return file;
}

std::FILE* OpenStdioFile(const std::wstring& path, const char* mode) {
  return OpenStdioFile(WideToUtf8(path), mode);
}

}  // namespace plat
