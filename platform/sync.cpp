#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel_object.h"
#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/os/os_threads.h"

namespace plat {

namespace {
struct Waiter;
}

// A thread of the program: the caller of any platform function, or a worker
// started by CreateThread (whose handle names this object). A worker keeps its
// own state, whichever pooled system thread runs it.
struct ThreadState : KernelObject {
  DWORD id = 0;
  bool startedByPlatform = false;
  bool ended = false;             // kernel lock
  DWORD exitCode = STILL_ACTIVE;  // kernel lock
  std::deque<std::function<void()>> completions;  // kernel lock
  Waiter* waiting = nullptr;      // kernel lock: the wait it is blocked in
  ULONGLONG wakeUps = 0;          // kernel lock: of its finished waits

  bool IsWaitable() const override { return true; }
  bool IsSignalled() const override { return ended; }
};

namespace {

std::atomic<DWORD> gNextThreadId{1000};

// How long a thread polls before it sleeps (see PollBeforeSleeping). A caller
// that sends request after request hands its pooled thread the next worker
// within microseconds of its own work between them, and a thread asleep
// takes tens of microseconds to wake on a busy machine: more, per request,
// than a request to the emulated player takes. So an idle pooled thread looks
// for its next worker for a millisecond, and a wait for a worker's end polls
// for as long as a request of 64 KiB usually takes, before either sleeps.
// Both are bounded, and PollingHelps keeps a machine of one CPU from polling.
constexpr auto kPoolPoll = std::chrono::microseconds(1000);
constexpr auto kWaitPoll = std::chrono::microseconds(250);

// Kernel lock for all of the following.
int gRunningPlatformThreads = 0;  // workers started whose function has not returned

struct Waiter {
  ThreadState* thread;
  KernelObject* object;  // null for a plain sleep
  bool alertable;
  bool hasDeadline;
  ULONGLONG deadline;
  bool deadlocked = false;  // nothing can ever end this wait
  WaitBlock block;
};
std::list<Waiter*> gWaiters;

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

Clock& TheClock() { return CurrentHost().GetClock(); }

bool WaiterCanProceed(const Waiter& w, ULONGLONG now) {
  if (w.deadlocked) return true;
  if (w.alertable && !w.thread->completions.empty()) return true;
  if (w.object && w.object->IsSignalled()) return true;
  return w.hasDeadline && now >= w.deadline;
}

void WakeExpiredWaiters(ULONGLONG now) {
  for (Waiter* w : gWaiters) {
    if (w->hasDeadline && now >= w->deadline) w->block.Wake();
  }
}

// Called with the kernel lock held whenever the program may have become idle
// on a virtual clock: a thread is about to block, a wait has ended, a worker
// has returned. When no worker can run and no waiter can proceed, the clock
// moves to the earliest deadline and the waits it ends are woken; when no wait
// has a deadline, nothing can ever end them, and every one is woken to fail.
void ReconsiderIdle() {
  Clock& clock = TheClock();
  if (!clock.IsVirtual() || gWaiters.empty()) return;
  const ULONGLONG now = clock.NowMs();
  int blockedPlatformThreads = 0;
  bool anyDeadline = false;
  ULONGLONG earliest = 0;
  for (const Waiter* w : gWaiters) {
    if (WaiterCanProceed(*w, now)) return;  // someone is about to run
    if (w->thread->startedByPlatform) ++blockedPlatformThreads;
    if (w->hasDeadline && (!anyDeadline || w->deadline < earliest)) {
      earliest = w->deadline;
      anyDeadline = true;
    }
  }
  if (gRunningPlatformThreads > blockedPlatformThreads) return;
  if (!anyDeadline) {
    for (Waiter* w : gWaiters) {
      w->deadlocked = true;
      w->block.Wake();
    }
    return;
  }
  clock.Advance(earliest - now);
  WakeExpiredWaiters(clock.NowMs());
}

// The system threads that run the workers. A pooled thread is either idle,
// waiting on its own condition for the next worker, or busy with exactly one.
// All of it is guarded by the kernel lock, so that handing out a worker,
// counting it as running and, at its end, signalling its handle and making the
// thread idle again are each one step for the waits that judge idleness.
class ThreadPool {
 public:
  struct Job {
    std::shared_ptr<ThreadState> thread;
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
  };

  // Kernel lock held. Gives the job to the thread that became idle last, or
  // to a new thread when none is idle. False when no thread could be started.
  bool Start(Job job) {
    if (!idle_.empty()) {
      Pooled* pooled = idle_.back();
      idle_.pop_back();
      pooled->job = std::move(job);
      pooled->offered.store(true, std::memory_order_release);
      pooled->wake.notify_one();  // no system call when the thread is still polling
      return true;
    }
    auto* pooled = new (std::nothrow) Pooled;
    if (pooled == nullptr) return false;
    pooled->job = std::move(job);
    try {
      std::thread([this, pooled] { Serve(pooled); }).detach();
    } catch (const std::system_error&) {
      delete pooled;
      return false;
    }
    ++started_;
    ++alive_;
    return true;
  }

  // Kernel lock held.
  ThreadPoolCounts Counts() const {
    return ThreadPoolCounts{started_, alive_, static_cast<DWORD>(idle_.size())};
  }

  // A child made by fork has none of its parent's pooled threads: it must
  // start its own rather than hand workers to threads that do not exist.
  void ForgetThreadsAfterFork() {
    forgotten_.insert(forgotten_.end(), idle_.begin(), idle_.end());
    idle_.clear();
    alive_ = 0;
  }

 private:
  struct Pooled {
    std::condition_variable wake;
    std::optional<Job> job;  // kernel lock
    std::atomic<bool> offered{false};  // set with job, for a thread that polls for it
  };

  void Serve(Pooled* self) {
    std::unique_lock lock(KernelLock());
    for (;;) {
      while (!self->job) {
        if (PollBeforeSleeping(lock, kPoolPoll, [self] { return self->offered.load(std::memory_order_acquire); })) continue;
        if (!self->job) self->wake.wait(lock);
      }
      self->offered.store(false, std::memory_order_relaxed);
      Job job = std::move(*self->job);
      self->job.reset();
      lock.unlock();

      tSelf = job.thread;
      SetLastError(ERROR_SUCCESS);  // each worker starts as on a thread of its own
      const DWORD code = job.start(job.parameter);
      tSelf.reset();

      lock.lock();
      ThreadState& ended = *job.thread;
      ended.ended = true;
      ended.exitCode = code;
      std::deque<std::function<void()>> dropped = std::exchange(ended.completions, {});
      --gRunningPlatformThreads;
      ended.WakeWaiters();
      const bool keep = idle_.size() < kMaxIdlePooledThreads;
      if (keep) {
        idle_.push_back(self);
      } else {
        --alive_;
      }
      ReconsiderIdle();
      lock.unlock();
      dropped.clear();  // the calls it never ran, and its state, go outside the lock
      job = Job{};
      if (!keep) {
        delete self;
        return;
      }
      lock.lock();
    }
  }

  std::vector<Pooled*> idle_;
  std::vector<Pooled*> forgotten_;  // a forked child's: never used, never freed
  ULONGLONG started_ = 0;
  DWORD alive_ = 0;
};

ThreadPool& Pool() {
  static ThreadPool* pool = [] {
    os::AtFork(nullptr, nullptr, [] { Pool().ForgetThreadsAfterFork(); });
    return new ThreadPool;  // its threads live to the end of the process
  }();
  return *pool;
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
  if (alertable && !self.completions.empty()) {
    RunCompletions(lock, self);
    return WAIT_IO_COMPLETION;
  }
  if (object && object->IsSignalled()) {
    object->Acquire();
    return WAIT_OBJECT_0;
  }
  if (milliseconds == 0) return WAIT_TIMEOUT;

  const bool hasDeadline = milliseconds != INFINITE;
  const ULONGLONG deadline = clock.NowMs() + (hasDeadline ? milliseconds : 0);
  const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Waiter waiter{&self, object, alertable, hasDeadline, deadline, false, {}};
  const auto it = gWaiters.insert(gWaiters.end(), &waiter);
  if (object) object->AddWaiter(&waiter.block);
  self.waiting = &waiter;
  auto leave = [&] {
    gWaiters.erase(it);
    if (object) object->RemoveWaiter(&waiter.block);
    self.waiting = nullptr;
    self.wakeUps += waiter.block.wakeUps.load(std::memory_order_relaxed);
  };

  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (alertable && !self.completions.empty()) {
      leave();
      RunCompletions(lock, self);
      result = WAIT_IO_COMPLETION;
      break;
    }
    if (object && object->IsSignalled()) {
      object->Acquire();
      leave();
      result = WAIT_OBJECT_0;
      break;
    }
    if (hasDeadline && clock.NowMs() >= deadline) {
      leave();
      result = WAIT_TIMEOUT;
      break;
    }
    if (waiter.deadlocked) {
      // Nothing can ever end this wait: report it rather than hang.
      leave();
      SetLastError(ERROR_POSSIBLE_DEADLOCK);
      result = WAIT_FAILED;
      break;
    }
    // A wake-up that came while polling (or just after) is seen here, under
    // the lock, so that none is lost between the poll and the sleep.
    const ULONGLONG seen = waiter.block.wakeUps.load(std::memory_order_relaxed);
    const auto woken = [&] { return waiter.block.wakeUps.load(std::memory_order_acquire) != seen; };
    if (clock.IsVirtual()) {
      ReconsiderIdle();
      if (WaiterCanProceed(waiter, clock.NowMs())) continue;
      if (PollBeforeSleeping(lock, kWaitPoll, woken) || woken()) continue;
      waiter.block.wake.wait(lock);
    } else if (PollBeforeSleeping(lock, kWaitPoll, woken) || woken()) {
      continue;
    } else if (hasDeadline) {
      if (waiter.block.wake.wait_until(lock, realDeadline) == std::cv_status::timeout) {
        leave();
        result = WAIT_TIMEOUT;
        break;
      }
    } else {
      waiter.block.wake.wait(lock);
    }
  }
  ReconsiderIdle();  // the waits left may now be all there is
  return result;
}

}  // namespace

std::shared_ptr<ThreadState> CurrentThreadToken() {
  Self();
  return tSelf;
}

void QueueCompletion(const std::shared_ptr<ThreadState>& thread, std::function<void()> call) {
  std::lock_guard guard(KernelLock());
  if (thread->ended) return;  // a worker that has returned runs nothing more
  thread->completions.push_back(std::move(call));
  if (thread->waiting != nullptr && thread->waiting->alertable) thread->waiting->block.Wake();
}

ThreadPoolCounts GetThreadPoolCounts() {
  std::lock_guard guard(KernelLock());
  return Pool().Counts();
}

ULONGLONG GetCurrentThreadWakeUps() {
  ThreadState& self = Self();
  std::lock_guard guard(KernelLock());
  return self.wakeUps;
}

void Sleep(DWORD milliseconds) { SleepEx(milliseconds, FALSE); }

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  Clock& clock = TheClock();
  if (clock.IsVirtual() && !alertable) {
    std::lock_guard guard(KernelLock());
    clock.Advance(milliseconds == INFINITE ? 0 : milliseconds);
    WakeExpiredWaiters(clock.NowMs());
    return 0;
  }
  if (!alertable) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 0;
  }
  const DWORD r = Wait(nullptr, milliseconds, true);
  return r == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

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
  if (value) object->WakeWaiters();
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
    if (!Pool().Start(ThreadPool::Job{state, start, parameter})) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    ++gRunningPlatformThreads;
  }
  if (threadId) *threadId = state->id;
  return InsertHandle(state);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto object = LookupHandleAs<ThreadState>(thread);
  if (!object || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard guard(KernelLock());
  *exitCode = object->exitCode;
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
  } else if (auto object = LookupHandleAs<ThreadState>(thread)) {
    target = std::move(object);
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
    const DWORD error = CurrentHost().ClaimName(name, &claim, &existed);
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
