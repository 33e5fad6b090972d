// Device changes as the system tells a window of them: a hidden
// message-only window on a thread of its own, registered for the
// interfaces of disks, volumes and USB devices.
#include <windows.h>
// After <windows.h>, which it builds on.
#include <dbt.h>

#include <utility>

#include "platform/windows/win32_calls.h"

namespace plat::win32 {

namespace {

// The interface classes whose arrivals and removals are announced: the
// player's disk, its volume (the drive letter comes with it), and any USB
// device, which is how a player in recovery mode appears.
constexpr GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID kVolumeInterface = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

constexpr wchar_t kWindowClass[] = L"KivoDeviceChangeWatch";
// How long the watch's end waits for its thread before it lets it go.
constexpr DWORD kStopWaitMs = 5000;

}  // namespace

struct DeviceChangeWatch::State {
  std::function<void(std::uint32_t)> onEvent;
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  HANDLE ready = nullptr;  // set once the window is made (or could not be)
  bool watching = false;
};

namespace {

LRESULT CALLBACK WatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == WM_DEVICECHANGE) {
    auto* state = reinterpret_cast<DeviceChangeWatch::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state != nullptr &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE || wParam == DBT_DEVNODES_CHANGED))
      state->onEvent(static_cast<std::uint32_t>(wParam));
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HDEVNOTIFY Register(HWND window, const GUID& guid) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = guid;
  return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

DWORD WINAPI WatchThread(void* parameter) {
  auto* state = static_cast<DeviceChangeWatch::State*>(parameter);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &WatchProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExW(&windowClass);  // already registered by an earlier watch: fine
  HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, state);
  HDEVNOTIFY notifications[3] = {};
  if (window != nullptr) {
    notifications[0] = Register(window, kDiskInterface);
    notifications[1] = Register(window, kVolumeInterface);
    notifications[2] = Register(window, kUsbDeviceInterface);
    state->watching = notifications[0] != nullptr || notifications[1] != nullptr || notifications[2] != nullptr;
  }
  // The thread's message queue exists now: the watch's end can post to it.
  SetEvent(state->ready);
  MSG message;
  while (window != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  for (HDEVNOTIFY n : notifications) {
    if (n != nullptr) UnregisterDeviceNotification(n);
  }
  if (window != nullptr) DestroyWindow(window);
  return 0;
}

}  // namespace

DeviceChangeWatch::DeviceChangeWatch(std::function<void(std::uint32_t)> onEvent) : state_(new State) {
  state_->onEvent = std::move(onEvent);
  state_->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->ready == nullptr) return;
  state_->thread = CreateThread(nullptr, 0, &WatchThread, state_.get(), 0, &state_->threadId);
  if (state_->thread != nullptr) WaitForSingleObject(state_->ready, INFINITE);
}

DeviceChangeWatch::~DeviceChangeWatch() {
  if (state_->thread != nullptr) {
    PostThreadMessageW(state_->threadId, WM_QUIT, 0, 0);
    if (WaitForSingleObject(state_->thread, kStopWaitMs) != WAIT_OBJECT_0) {
      // A thread that does not end (the process is ending) keeps its state:
      // it may still read it.
      CloseHandle(state_->thread);
      (void)state_.release();
      return;
    }
    CloseHandle(state_->thread);
  }
  if (state_->ready != nullptr) CloseHandle(state_->ready);
}

bool DeviceChangeWatch::Watching() const { return state_->watching; }

}  // namespace plat::win32
