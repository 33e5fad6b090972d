// A device handle of the Windows device backend: the system's handle of a
// disk, volume, interface or recovery-mode device, opened overlapped, behind
// the platform's Device.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/windows/win32_calls.h"

namespace plat::windows_devices {

class WindowsDevice : public Device {
 public:
  // Takes the handle over; it is closed when the device ends.
  explicit WindowsDevice(win32::RawHandle handle);
  ~WindowsDevice() override;
  WindowsDevice(const WindowsDevice&) = delete;
  WindowsDevice& operator=(const WindowsDevice&) = delete;

  DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) override;
  DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) override;
  // The controls the program sends go to the system unchanged; any other
  // code is ERROR_INVALID_FUNCTION without reaching it.
  DeviceResult Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override;
  // Started at once; a thread of its own waits for the write's end and
  // reports it.
  void WriteAsync(ULONGLONG offset, const void* data, DWORD size, Completion complete) override;
  void CancelPending() override;
  // Cancels what is pending, waits for its report, closes the handle.
  void Closed() override;

  // Whether the system is sent this control code at all.
  static bool Forwards(DWORD code);

 private:
  struct Waiter {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void JoinFinishedWaiters();

  std::mutex mutex_;
  win32::RawHandle handle_;
  std::vector<Waiter> waiters_;
};

}  // namespace plat::windows_devices
