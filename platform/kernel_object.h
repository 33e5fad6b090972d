// Kernel objects behind handles, and the handle table. Internal to platform/:
// the rest of the program sees only HANDLE values.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/handle.h"
#include "platform/win_types.h"

namespace plat {

// One thread blocked in a wait. Each has its own condition, so that a change
// wakes only the threads that wait for what changed, not every waiter in the
// process. Wake is called with the kernel lock held; wakeUps may also be read
// without it, by a wait that polls briefly before it sleeps.
struct WaitBlock {
  std::condition_variable wake;
  std::atomic<ULONGLONG> wakeUps{0};  // how often the wait was woken to look again
  void Wake() {
    wakeUps.fetch_add(1, std::memory_order_release);
    wake.notify_one();  // no system call when the wait is still polling
  }
};

// Before a thread sleeps on a condition it polls, for at most limit, a flag
// that its waker sets under the kernel lock. Requests and
// answers between the program's threads follow each other within
// microseconds, and a sleeping thread costs a system call on each side and a
// wake-up latency far longer than the work handed over; a bounded poll lets
// both sides skip it. changed() is called without the lock, which is released
// while polling and held again on return. True when changed() became true
// while polling.
class PollClock {
 public:
  explicit PollClock(std::chrono::microseconds limit);
  // Between two looks: a pause at first, then a yield of the CPU, so that a
  // waker waiting for this CPU (more threads than CPUs) gets it. False once
  // the poll has lasted long enough.
  bool Pause();

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::microseconds limit_;
  unsigned rounds_ = 0;
  bool yielding_ = false;
};

bool PollingHelps();  // false on a machine of one CPU, where the waker cannot run meanwhile

template <class Changed>
bool PollBeforeSleeping(std::unique_lock<std::mutex>& lock, std::chrono::microseconds limit, Changed changed) {
  if (!PollingHelps()) return false;
  lock.unlock();
  PollClock clock(limit);
  bool seen = false;
  do {
    if (changed()) {
      seen = true;
      break;
    }
  } while (clock.Pause());
  // The waker may still hold the lock for a moment after the change: wait for
  // it the same way rather than sleep on the lock.
  while (!lock.try_lock()) {
    if (!clock.Pause()) {
      lock.lock();
      break;
    }
  }
  return seen;
}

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
