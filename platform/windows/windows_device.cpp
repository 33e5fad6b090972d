#include "platform/windows/windows_device.h"

#include <utility>

#include "platform/storage.h"

namespace plat::windows_devices {

namespace {

DeviceResult FromIo(const win32::IoResult& r) { return DeviceResult{r.error, r.transferred}; }

}  // namespace

WindowsDevice::WindowsDevice(win32::RawHandle handle) : handle_(handle) {}

WindowsDevice::~WindowsDevice() { Closed(); }

bool WindowsDevice::Forwards(DWORD code) {
  switch (code) {
    case IOCTL_SCSI_PASS_THROUGH:
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
    case IOCTL_DISK_GET_DRIVE_LAYOUT:
    case IOCTL_DISK_SET_DRIVE_LAYOUT:
    case IOCTL_DISK_DELETE_DRIVE_LAYOUT:
    case IOCTL_STORAGE_QUERY_PROPERTY:
    case FSCTL_LOCK_VOLUME:
    case FSCTL_UNLOCK_VOLUME:
    case FSCTL_DISMOUNT_VOLUME: return true;
    default: return false;
  }
}

DeviceResult WindowsDevice::ReadAt(ULONGLONG offset, void* data, DWORD size) {
  return FromIo(win32::ReadDeviceAt(handle_, offset, data, size));
}

DeviceResult WindowsDevice::WriteAt(ULONGLONG offset, const void* data, DWORD size) {
  return FromIo(win32::WriteDeviceAt(handle_, offset, data, size));
}

DeviceResult WindowsDevice::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
  if (!Forwards(code)) return {ERROR_INVALID_FUNCTION, 0};
  return FromIo(win32::ControlDevice(handle_, code, in, inSize, out, outSize));
}

void WindowsDevice::WriteAsync(ULONGLONG offset, const void* data, DWORD size, Completion complete) {
  std::lock_guard guard(mutex_);
  JoinFinishedWaiters();
  win32::PendingIo* pending = nullptr;
  const win32::Error error = handle_ != nullptr ? win32::BeginWrite(handle_, offset, data, size, &pending)
                                                : static_cast<win32::Error>(ERROR_INVALID_HANDLE);
  if (error != 0) {
    complete(DeviceResult{error, 0});
    return;
  }
  // The waiter holds the handle, not the device: the device outlives it,
  // since it waits for every waiter before it closes the handle.
  auto done = std::make_shared<std::atomic<bool>>(false);
  win32::RawHandle handle = handle_;
  waiters_.push_back(Waiter{std::thread([handle, pending, done, complete = std::move(complete)] {
                              complete(FromIo(win32::FinishWrite(handle, pending)));
                              done->store(true);
                            }),
                            done});
}

void WindowsDevice::CancelPending() {
  std::lock_guard guard(mutex_);
  win32::CancelDeviceIo(handle_);
}

void WindowsDevice::Closed() {
  std::vector<Waiter> waiters;
  win32::RawHandle handle = nullptr;
  {
    std::lock_guard guard(mutex_);
    win32::CancelDeviceIo(handle_);
    waiters = std::move(waiters_);
    waiters_.clear();
    handle = handle_;
    handle_ = nullptr;
  }
  for (Waiter& w : waiters) {
    if (w.thread.joinable()) w.thread.join();
  }
  win32::CloseDeviceFile(handle);
}

void WindowsDevice::JoinFinishedWaiters() {
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace plat::windows_devices
