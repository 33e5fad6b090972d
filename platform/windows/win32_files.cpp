// Device handles over the system's own calls: the open, the positioned
// transfers and device controls on an overlapped handle, the overlapped
// writes that complete later, and their cancellation.
#include <windows.h>

#include <new>

#include "platform/windows/win32_calls.h"

namespace plat::win32 {

struct PendingIo {
  OVERLAPPED overlapped{};
  HANDLE event = nullptr;
};

namespace {

// An OVERLAPPED record at a position, with an event of its own (manual
// reset, as GetOverlappedResult expects).
bool Prepare(PendingIo& io, std::uint64_t offset) {
  io.overlapped = OVERLAPPED{};
  io.overlapped.Offset = static_cast<DWORD>(offset);
  io.overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  io.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  io.overlapped.hEvent = io.event;
  return io.event != nullptr;
}

// The end of a transfer that was started: at once when it finished at once,
// else after waiting for it.
IoResult Complete(HANDLE handle, PendingIo& io, BOOL started) {
  IoResult result;
  DWORD done = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    result.error = GetLastError();
  } else if (!GetOverlappedResult(handle, &io.overlapped, &done, TRUE)) {
    result.error = GetLastError();
    result.transferred = done;
  } else {
    result.transferred = done;
  }
  if (io.event != nullptr) CloseHandle(io.event);
  io.event = nullptr;
  return result;
}

IoResult NoEvent() { return IoResult{GetLastError() != 0 ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY, 0}; }

}  // namespace

Error OpenDeviceFile(const std::wstring& path, std::uint32_t access, std::uint32_t share, std::uint32_t flags,
                     RawHandle* handle) {
  *handle = nullptr;
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_FILE_NOT_FOUND;
  }
  *handle = h;
  return 0;
}

void CloseDeviceFile(RawHandle handle) {
  if (handle != nullptr) CloseHandle(handle);
}

IoResult ReadDeviceAt(RawHandle handle, std::uint64_t offset, void* data, std::uint32_t size) {
  PendingIo io;
  if (!Prepare(io, offset)) return NoEvent();
  const BOOL started = ReadFile(handle, data, size, nullptr, &io.overlapped);
  return Complete(handle, io, started);
}

IoResult WriteDeviceAt(RawHandle handle, std::uint64_t offset, const void* data, std::uint32_t size) {
  PendingIo io;
  if (!Prepare(io, offset)) return NoEvent();
  const BOOL started = WriteFile(handle, data, size, nullptr, &io.overlapped);
  return Complete(handle, io, started);
}

IoResult ControlDevice(RawHandle handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize) {
  PendingIo io;
  if (!Prepare(io, 0)) return NoEvent();
  // One buffer may be input and output (the pass-through): the system reads
  // all of the input before it writes the output.
  const BOOL started =
      DeviceIoControl(handle, code, const_cast<void*>(in), inSize, out, outSize, nullptr, &io.overlapped);
  return Complete(handle, io, started);
}

Error BeginWrite(RawHandle handle, std::uint64_t offset, const void* data, std::uint32_t size,
                 PendingIo** pending) {
  *pending = nullptr;
  auto* io = new (std::nothrow) PendingIo;
  if (io == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (!Prepare(*io, offset)) {
    const DWORD error = GetLastError();
    delete io;
    return error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!WriteFile(handle, data, size, nullptr, &io->overlapped) && GetLastError() != ERROR_IO_PENDING) {
    const DWORD error = GetLastError();
    CloseHandle(io->event);
    delete io;
    return error;
  }
  *pending = io;
  return 0;
}

IoResult FinishWrite(RawHandle handle, PendingIo* pending) {
  const IoResult result = Complete(handle, *pending, TRUE);
  delete pending;
  return result;
}

void CancelDeviceIo(RawHandle handle) {
  if (handle != nullptr) CancelIoEx(handle, nullptr);
}

}  // namespace plat::win32
