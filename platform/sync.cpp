#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <thread>

#include "platform/kernel_object.h"
#include "platform/last_error.h"
#include "platform/machine.h"

namespace plat {

struct ThreadState {
  DWORD id = 0;
  bool startedByPlatform = false;
  bool ended = false;             // kernel lock
  DWORD exitCode = STILL_ACTIVE;  // kernel lock
  std::deque<std::function<void()>> completions;  // kernel lock
};

namespace {

std::atomic<DWORD> gNextThreadId{1000};

// Kernel lock for all of the following.
int gRunningPlatformThreads = 0;

struct Waiter {
  ThreadState* thread;
  KernelObject* object;  // null for a plain sleep
  bool alertable;
  bool hasDeadline;
  ULONGLONG deadline;
};
std::list<Waiter> gWaiters;

std::shared_ptr<ThreadState> NewThreadState(bool startedByPlatform) {
  auto state = std::make_shared<ThreadState>();
  state->id = gNextThreadId++;
  state->startedByPlatform = startedByPlatform;
  return state;
}

thread_local std::shared_ptr<ThreadState> tSelf;

ThreadState& Self() {
  if (!tSelf) tSelf = NewThreadState(false);
  return *tSelf;
}

Clock& TheClock() { return CurrentMachine().GetClock(); }

bool WaiterCanProceed(const Waiter& w, ULONGLONG now) {
  if (w.alertable && !w.thread->completions.empty()) return true;
  if (w.object && w.object->IsSignalled()) return true;
  return w.hasDeadline && now >= w.deadline;
}

// Called with the kernel lock held by a waiter that cannot proceed on a
// virtual clock. Answers true when it moved the clock (the waiters should look
// again), false when other threads may still act (block until they do).
bool AdvanceVirtualTimeIfIdle(bool* deadlock) {
  *deadlock = false;
  Clock& clock = TheClock();
  const ULONGLONG now = clock.NowMs();
  int blockedPlatformThreads = 0;
  bool anyDeadline = false;
  ULONGLONG earliest = 0;
  for (const Waiter& w : gWaiters) {
    if (WaiterCanProceed(w, now)) return false;  // someone is about to run
    if (w.thread->startedByPlatform) ++blockedPlatformThreads;
    if (w.hasDeadline && (!anyDeadline || w.deadline < earliest)) {
      earliest = w.deadline;
      anyDeadline = true;
    }
  }
  if (gRunningPlatformThreads > blockedPlatformThreads) return false;
  if (!anyDeadline) {
    *deadlock = true;
    return false;
  }
  clock.Advance(earliest - now);
  KernelChanged().notify_all();
  return true;
}

class EventObject : public KernelObject {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
  bool IsWaitable() const override { return true; }
  bool IsSignalled() const override { return signalled_; }
  void Acquire() override {
    if (!manualReset_) signalled_ = false;
  }
  void Set(bool value) { signalled_ = value; }

 private:
  bool manualReset_;
  bool signalled_;
};

class ThreadObject : public KernelObject {
 public:
  explicit ThreadObject(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}
  bool IsWaitable() const override { return true; }
  bool IsSignalled() const override { return state_->ended; }
  const std::shared_ptr<ThreadState>& State() const { return state_; }

 private:
  std::shared_ptr<ThreadState> state_;
};

class MutexObject : public KernelObject {
 public:
  explicit MutexObject(std::unique_ptr<NamedObjectClaim> claim) : claim_(std::move(claim)) {}

 private:
  std::unique_ptr<NamedObjectClaim> claim_;
};

// Runs the queued completions of the calling thread, outside the kernel lock.
void RunCompletions(std::unique_lock<std::mutex>& lock, ThreadState& self) {
  while (!self.completions.empty()) {
    std::function<void()> call = std::move(self.completions.front());
    self.completions.pop_front();
    lock.unlock();
    call();
    lock.lock();
  }
}

// The common wait. object may be null (SleepEx).
DWORD Wait(KernelObject* object, DWORD milliseconds, bool alertable) {
  ThreadState& self = Self();
  Clock& clock = TheClock();
  std::unique_lock lock(KernelLock());
  const bool hasDeadline = milliseconds != INFINITE;
  const ULONGLONG start = clock.NowMs();
  const ULONGLONG deadline = start + (hasDeadline ? milliseconds : 0);
  const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  auto it = gWaiters.insert(gWaiters.end(), Waiter{&self, object, alertable, hasDeadline, deadline});
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (alertable && !self.completions.empty()) {
      gWaiters.erase(it);
      RunCompletions(lock, self);
      result = WAIT_IO_COMPLETION;
      break;
    }
    if (object && object->IsSignalled()) {
      object->Acquire();
      gWaiters.erase(it);
      result = WAIT_OBJECT_0;
      break;
    }
    if (hasDeadline && (milliseconds == 0 || clock.NowMs() >= deadline)) {
      gWaiters.erase(it);
      result = WAIT_TIMEOUT;
      break;
    }
    if (clock.IsVirtual()) {
      bool deadlock = false;
      if (AdvanceVirtualTimeIfIdle(&deadlock)) continue;
      if (deadlock) {
        // Nothing can ever end this wait: report it rather than hang.
        gWaiters.erase(it);
        SetLastError(ERROR_POSSIBLE_DEADLOCK);
        result = WAIT_FAILED;
        break;
      }
      KernelChanged().wait(lock);
    } else if (hasDeadline) {
      if (KernelChanged().wait_until(lock, realDeadline) == std::cv_status::timeout) {
        gWaiters.erase(it);
        result = WAIT_TIMEOUT;
        break;
      }
    } else {
      KernelChanged().wait(lock);
    }
  }
  KernelChanged().notify_all();  // the set of waiters changed
  return result;
}

}  // namespace

std::shared_ptr<ThreadState> CurrentThreadToken() {
  Self();
  return tSelf;
}

void QueueCompletion(const std::shared_ptr<ThreadState>& thread, std::function<void()> call) {
  std::lock_guard guard(KernelLock());
  thread->completions.push_back(std::move(call));
  KernelChanged().notify_all();
}

void Sleep(DWORD milliseconds) { SleepEx(milliseconds, FALSE); }

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  Clock& clock = TheClock();
  if (clock.IsVirtual() && !alertable) {
    std::lock_guard guard(KernelLock());
    clock.Advance(milliseconds == INFINITE ? 0 : milliseconds);
    KernelChanged().notify_all();
    return 0;
  }
  if (!alertable) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 0;
  }
  const DWORD r = Wait(nullptr, milliseconds, true);
  return r == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

DWORD GetTickCount() { return static_cast<DWORD>(TheClock().NowMs()); }

ULONGLONG GetTickCount64() { return TheClock().NowMs(); }

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name != nullptr && *name != L'\0') {
    // Named events are not used by the program; refuse rather than pretend.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

namespace {
BOOL SetEventState(HANDLE event, bool value) {
  auto object = LookupHandleAs<EventObject>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard guard(KernelLock());
  object->Set(value);
  KernelChanged().notify_all();
  return TRUE;
}
}  // namespace

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }

BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD, DWORD* threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto state = NewThreadState(true);
  {
    std::lock_guard guard(KernelLock());
    ++gRunningPlatformThreads;
  }
  try {
    std::thread([state, start, parameter] {
      tSelf = state;
      const DWORD code = start(parameter);
      std::lock_guard guard(KernelLock());
      state->ended = true;
      state->exitCode = code;
      state->completions.clear();
      --gRunningPlatformThreads;
      KernelChanged().notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard guard(KernelLock());
    --gRunningPlatformThreads;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = state->id;
  return InsertHandle(std::make_shared<ThreadObject>(state));
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto object = LookupHandleAs<ThreadObject>(thread);
  if (!object || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard guard(KernelLock());
  *exitCode = object->State()->exitCode;
  return TRUE;
}

HANDLE GetCurrentThread() { return CURRENT_THREAD_PSEUDO_HANDLE; }

DWORD GetCurrentThreadId() { return Self().id; }

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForSingleObjectEx(object, milliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  auto object = LookupHandle(handle);
  if (!object || !object->IsWaitable()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return Wait(object.get(), milliseconds, alertable != FALSE);
}

DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR parameter) {
  std::shared_ptr<ThreadState> target;
  if (thread == CURRENT_THREAD_PSEUDO_HANDLE) {
    target = CurrentThreadToken();
  } else if (auto object = LookupHandleAs<ThreadObject>(thread)) {
    target = object->State();
  }
  if (!target || function == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  {
    std::lock_guard guard(KernelLock());
    if (target->ended) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
  }
  QueueCompletion(target, [function, parameter] { function(parameter); });
  return 1;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name) {
  std::unique_ptr<NamedObjectClaim> claim;
  bool existed = false;
  if (name != nullptr && *name != L'\0') {
    const DWORD error = CurrentMachine().ClaimName(name, &claim, &existed);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return nullptr;
    }
  }
  HANDLE handle = InsertHandle(std::make_shared<MutexObject>(std::move(claim)));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace plat
