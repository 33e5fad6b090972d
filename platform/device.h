// What stands behind a device handle ("\\.\X:", "\\.\PhysicalDriveN",
// "\\.\StMp3RecDevice0", a disk interface path). A backend (the simulated
// machine, later real Linux devices) implements it; the handle layer does the
// bookkeeping (position, access rights, the last-error value, completion
// routines) so that a device only answers requests.
#pragma once

#include <functional>
#include <memory>

#include "platform/win_types.h"

namespace plat {

// How the device was opened: the CreateFile arguments that a device may care
// about (a volume refuses writes through a handle opened for reading).
struct DeviceOpenRequest {
  DWORD access = 0;
  DWORD share = 0;
  DWORD flags = 0;
};

// Result of a request: an error code of the interface (ERROR_SUCCESS on
// success) and the byte count moved.
struct DeviceResult {
  DWORD error = ERROR_SUCCESS;
  DWORD transferred = 0;
};

class Device {
 public:
  virtual ~Device() = default;

  // Positioned transfer of size bytes at byte offset.
  virtual DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) = 0;
  virtual DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) = 0;

  // DeviceIoControl: in and out may be the same buffer (as for SCSI
  // pass-through); the device must read its input before writing output.
  virtual DeviceResult Control(DWORD code, const void* in, DWORD inSize, void* out,
                               DWORD outSize) = 0;

  // An overlapped write. The device calls complete once, from any thread, when
  // the write has finished; a device that never calls it models a write that
  // hangs. The default finishes at once through Write.
  using Completion = std::function<void(DeviceResult)>;
  virtual void WriteAsync(ULONGLONG offset, const void* data, DWORD size, Completion complete) {
    complete(WriteAt(offset, data, size));
  }

  // CancelIo: a device holding unfinished overlapped writes completes them now
  // with ERROR_OPERATION_ABORTED.
  virtual void CancelPending() {}

  // The handle to this device was closed.
  virtual void Closed() {}
};

}  // namespace plat
