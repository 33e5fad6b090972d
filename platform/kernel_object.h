// Kernel objects behind handles, and the handle table. Internal to platform/:
// the rest of the program sees only HANDLE values.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/handle.h"
#include "platform/win_types.h"

namespace plat {

// One thread blocked in a wait. Each has its own condition, so that a change
// wakes only the threads that wait for what changed, not every waiter in the
// process. Used with the kernel lock held.
struct WaitBlock {
  std::condition_variable wake;
  ULONGLONG wakeUps = 0;  // how often the wait was woken to look again
  void Wake() {
    ++wakeUps;
    wake.notify_one();
  }
};

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Waitable objects (events, threads) answer whether a wait on them would end
  // now, and take the signal when it does (an auto-reset event resets). Both
  // are called with the kernel lock held.
  virtual bool IsWaitable() const { return false; }
  virtual bool IsSignalled() const { return false; }
  virtual void Acquire() {}

  // The waits blocked on this object; a change that may signal it wakes them,
  // and them only. Kernel lock.
  void AddWaiter(WaitBlock* waiter) { waiters_.push_back(waiter); }
  void RemoveWaiter(WaitBlock* waiter) { std::erase(waiters_, waiter); }
  void WakeWaiters() {
    for (WaitBlock* waiter : waiters_) waiter->Wake();
  }

 private:
  std::vector<WaitBlock*> waiters_;
};

// One lock guards every waitable state change, so that a wait can judge
// atomically whether any thread could still wake it.
std::mutex& KernelLock();

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
bool RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace plat
