#include "platform/device_change.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/handle.h"
#include "platform/sync.h"

namespace plat {

namespace {
std::mutex& SinkLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
DeviceChangeSink* gSink = nullptr;

// The count and the events of the threads waiting for it to move. Each
// waiter has an event of its own, so that one announcement ends every wait
// and a waiter that has left misses nothing the next one needs.
std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
ULONGLONG gCount = 0;
std::vector<HANDLE>& Waiters() {
  static std::vector<HANDLE>* waiters = new std::vector<HANDLE>;
  return *waiters;
}
}  // namespace

void SetDeviceChangeSink(DeviceChangeSink* sink) {
  std::lock_guard guard(SinkLock());
  gSink = sink;
}

void AnnounceDeviceChange(UINT event) {
  {
    std::lock_guard guard(WaitLock());
    ++gCount;
    for (HANDLE waiter : Waiters()) SetEvent(waiter);
  }
  // Held while calling: the sink only queues the event for its own thread.
  std::lock_guard guard(SinkLock());
  if (gSink) gSink->OnDeviceChange(event);
}

ULONGLONG DeviceChangeCount() {
  std::lock_guard guard(WaitLock());
  return gCount;
}

bool WaitForDeviceChange(ULONGLONG seen, DWORD milliseconds) {
  if (milliseconds == INFINITE) milliseconds = 0;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    std::lock_guard guard(WaitLock());
    if (gCount != seen) {
      if (event != nullptr) CloseHandle(event);
      return true;
    }
    if (event != nullptr) Waiters().push_back(event);
  }
  if (event == nullptr) {
    // No event to wait on: the time is waited out, and the count looked at.
    Sleep(milliseconds);
    return DeviceChangeCount() != seen;
  }
  WaitForSingleObject(event, milliseconds);
  bool changed = false;
  {
    std::lock_guard guard(WaitLock());
    std::vector<HANDLE>& waiters = Waiters();
    waiters.erase(std::remove(waiters.begin(), waiters.end(), event), waiters.end());
    changed = gCount != seen;
  }
  CloseHandle(event);
  return changed;
}

}  // namespace plat
