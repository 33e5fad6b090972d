#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/sim/simulated_machine.h"
#include "platform/sync.h"

namespace {

using namespace plat;

class VirtualTime : public ::testing::Test {
 protected:
  sim::SimulatedMachine machine;
  ScopedMachine installed{machine};
  ULONGLONG Elapsed() const { return const_cast<sim::SimulatedMachine&>(machine).Time().NowMs() - start; }
  ULONGLONG start = machine.Time().NowMs();
};

TEST_F(VirtualTime, SleepAdvancesTheClockExactly) {
  Sleep(1000);
  EXPECT_EQ(Elapsed(), 1000u);
  for (int i = 0; i < 10; ++i) Sleep(100);  // the volume-lock retries
  EXPECT_EQ(Elapsed(), 2000u);
  EXPECT_EQ(GetTickCount64(), machine.Time().NowMs());
}

TEST_F(VirtualTime, AWaitNothingCanEndTimesOutInVirtualTime) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObjectEx(event, 1000, TRUE), WAIT_TIMEOUT);
  EXPECT_EQ(Elapsed(), 1000u);
  EXPECT_EQ(WaitForSingleObject(event, 120000), WAIT_TIMEOUT);  // the pass-through timeout
  EXPECT_EQ(Elapsed(), 121000u);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, FALSE), WAIT_TIMEOUT);
  EXPECT_EQ(Elapsed(), 121000u);
  CloseHandle(event);
}

TEST_F(VirtualTime, AnInfiniteWaitNothingCanEndIsReportedNotHung) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_POSSIBLE_DEADLOCK);
  CloseHandle(event);
}

TEST_F(VirtualTime, EventsAutoAndManualReset) {
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  SetEvent(automatic);
  EXPECT_EQ(WaitForSingleObject(automatic, 5), WAIT_OBJECT_0);
  EXPECT_EQ(SetEvent(reinterpret_cast<HANDLE>(std::uintptr_t{0x7FF0})), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(manual);
  CloseHandle(automatic);
}

struct WorkerArgs {
  HANDLE event;
  DWORD delay;
};

DWORD SleepThenSignal(LPVOID p) {
  auto* args = static_cast<WorkerArgs*>(p);
  Sleep(args->delay);
  SetEvent(args->event);
  return 42;
}

TEST_F(VirtualTime, AWorkerThatWillSignalIsWaitedForNotTimedOut) {
  WorkerArgs args{CreateEventW(nullptr, TRUE, FALSE, nullptr), 50};
  HANDLE thread = CreateThread(nullptr, 0, SleepThenSignal, &args, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(args.event, 120000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_GE(Elapsed(), 50u);
  EXPECT_LT(Elapsed(), 120000u);
  CloseHandle(thread);
  CloseHandle(args.event);
}

DWORD WaitOnEvent(LPVOID p) {
  auto* event = static_cast<HANDLE*>(p);
  return WaitForSingleObject(*event, 1000);
}

TEST_F(VirtualTime, WhenEveryThreadWaitsTheEarliestDeadlineComesFirst) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitOnEvent, &event, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, WAIT_TIMEOUT);
  EXPECT_EQ(Elapsed(), 1000u);
  CloseHandle(thread);
  CloseHandle(event);
}

DWORD BlockUntilReleased(LPVOID p) {
  auto* release = static_cast<std::atomic<bool>*>(p);
  while (!release->load()) Sleep(1);
  return 0;
}

TEST_F(VirtualTime, PollingARunningWorkerWithZeroTimeoutReportsItRunning) {
  std::atomic<bool> release{false};
  HANDLE thread = CreateThread(nullptr, 0, BlockUntilReleased, &release, 0, nullptr);
  EXPECT_EQ(WaitForSingleObjectEx(thread, 0, FALSE), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  release = true;
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

int gApcRuns = 0;
ULONG_PTR gApcParameter = 0;
void CountApc(ULONG_PTR parameter) {
  ++gApcRuns;
  gApcParameter = parameter;
}

TEST_F(VirtualTime, QueuedCallsRunOnlyInAnAlertableWait) {
  gApcRuns = 0;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(QueueUserAPC(CountApc, GetCurrentThread(), 7), 1u);
  EXPECT_EQ(WaitForSingleObjectEx(event, 10, FALSE), WAIT_TIMEOUT);
  EXPECT_EQ(gApcRuns, 0);
  EXPECT_EQ(WaitForSingleObjectEx(event, 1000, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(gApcRuns, 1);
  EXPECT_EQ(gApcParameter, 7u);
  EXPECT_EQ(Elapsed(), 10u);  // the alertable wait ended at once
  ASSERT_EQ(QueueUserAPC(CountApc, GetCurrentThread(), 8), 1u);
  EXPECT_EQ(SleepEx(500, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(gApcRuns, 2);
  CloseHandle(event);
}

TEST_F(VirtualTime, BadHandlesFailClearly) {
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
  EXPECT_EQ(CloseHandle(nullptr), FALSE);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_FALSE(CloseHandle(event));  // closed twice
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

// Workers run on pooled system threads: the handle must still behave as the
// handle of a thread of its own.

// On a virtual clock a worker that waits is held up only by another running
// worker or by a caller that waits as well: the test's own thread, which the
// platform did not start, counts only while it waits. Scenarios in which
// workers wait for the test therefore run on a worker of their own.
void RunOnWorker(std::function<void()> scenario) {
  const LPTHREAD_START_ROUTINE run = [](LPVOID p) -> DWORD {
    (*static_cast<std::function<void()>*>(p))();
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, 0, run, &scenario, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

struct GatedWork {
  HANDLE go;
  std::atomic<int> result{0};
};

DWORD WaitForGoThenAnswer(LPVOID p) {
  auto* work = static_cast<GatedWork*>(p);
  if (WaitForSingleObject(work->go, INFINITE) != WAIT_OBJECT_0) return 1;
  work->result = 7;
  return 9;
}

TEST_F(VirtualTime, AWorkersHandleIsSignalledOnlyWhenItsFunctionHasReturned) {
  RunOnWorker([this] {
    GatedWork work;
    work.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, WaitForGoThenAnswer, &work, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    // Every thread waits: the clock moves to the deadline, the worker stays.
    EXPECT_EQ(WaitForSingleObject(thread, 1000), WAIT_TIMEOUT);
    EXPECT_EQ(Elapsed(), 1000u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(work.result.load(), 0);
    SetEvent(work.go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(work.result.load(), 7);  // everything the worker did is done
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // and it stays signalled
    EXPECT_EQ(Elapsed(), 1000u);
    CloseHandle(thread);
    CloseHandle(work.go);
  });
}

struct SeenByWorker {
  std::thread::id systemThread;
  DWORD threadId = 0;
  DWORD lastErrorAtStart = 0xFFFFFFFF;
  DWORD alertableSleep = 0xFFFFFFFF;
};

DWORD RecordWhereItRuns(LPVOID p) {
  auto* seen = static_cast<SeenByWorker*>(p);
  seen->systemThread = std::this_thread::get_id();
  seen->threadId = GetCurrentThreadId();
  seen->lastErrorAtStart = GetLastError();
  seen->alertableSleep = SleepEx(0, TRUE);  // nothing left over from an earlier worker
  SetLastError(ERROR_ACCESS_DENIED);       // must not leak into the next worker
  return 0;
}

int gPoolApcRuns = 0;
void CountPoolApc(ULONG_PTR) { ++gPoolApcRuns; }

DWORD WaitAlertablyForever(LPVOID p) {
  return WaitForSingleObjectEx(*static_cast<HANDLE*>(p), INFINITE, TRUE);
}

TEST_F(VirtualTime, AFinishedWorkersSystemThreadIsReusedWithAFreshThreadState) {
  const ThreadPoolCounts before = GetThreadPoolCounts();
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gPoolApcRuns = 0;
  HANDLE alertable = nullptr;
  RunOnWorker([&] {
    alertable = CreateThread(nullptr, 0, WaitAlertablyForever, &never, 0, nullptr);
    ASSERT_NE(alertable, nullptr);
    // An APC queued to the worker's handle runs in the worker's own wait.
    ASSERT_EQ(QueueUserAPC(CountPoolApc, alertable, 0), 1u);
    EXPECT_EQ(WaitForSingleObject(alertable, INFINITE), WAIT_OBJECT_0);
  });
  DWORD code = 0;
  GetExitCodeThread(alertable, &code);
  EXPECT_EQ(code, WAIT_IO_COMPLETION);
  EXPECT_EQ(gPoolApcRuns, 1);
  EXPECT_EQ(QueueUserAPC(CountPoolApc, alertable, 0), 0u);  // it has ended
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  std::vector<SeenByWorker> seen(20);
  for (SeenByWorker& one : seen) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, RecordWhereItRuns, &one, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(one.threadId, id);
    CloseHandle(thread);
  }
  std::set<DWORD> ids;
  for (const SeenByWorker& one : seen) {
    EXPECT_EQ(one.systemThread, seen.front().systemThread);  // one after another: one system thread
    EXPECT_EQ(one.lastErrorAtStart, ERROR_SUCCESS);
    EXPECT_EQ(one.alertableSleep, 0u);
    ids.insert(one.threadId);
  }
  EXPECT_EQ(ids.size(), seen.size());  // but each worker is a thread of its own
  EXPECT_EQ(gPoolApcRuns, 1);
  EXPECT_LE(GetThreadPoolCounts().started, before.started + 2);  // the two above at most
  CloseHandle(alertable);
  CloseHandle(never);
}

// Every worker waits until all have started: a pool that made one wait for
// another's system thread would never let the last one start.
struct Barrier {
  int count;
  HANDLE allArrived;
  std::atomic<int> arrived{0};
};

DWORD ArriveAndWaitForAll(LPVOID p) {
  auto* barrier = static_cast<Barrier*>(p);
  if (++barrier->arrived == barrier->count) SetEvent(barrier->allArrived);
  return WaitForSingleObject(barrier->allArrived, INFINITE);
}

// busyBesides: the pooled threads busy with other workers meanwhile.
void ExpectManyBlockingWorkersAllRun(DWORD busyBesides) {
  Barrier barrier{64, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::vector<HANDLE> threads;
  for (int i = 0; i < barrier.count; ++i) {
    threads.push_back(CreateThread(nullptr, 0, ArriveAndWaitForAll, &barrier, 0, nullptr));
    ASSERT_NE(threads.back(), nullptr);
  }
  for (HANDLE thread : threads) {
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(barrier.arrived.load(), barrier.count);
  // Once they have all ended the pool keeps only a few of the threads.
  const ThreadPoolCounts after = GetThreadPoolCounts();
  EXPECT_GE(after.started, 64u);
  EXPECT_LE(after.idle, kMaxIdlePooledThreads);
  EXPECT_EQ(after.alive, after.idle + busyBesides);
  CloseHandle(barrier.allArrived);
}

TEST_F(VirtualTime, ManyWorkersThatWaitForEachOtherAllRun) {
  RunOnWorker([] { ExpectManyBlockingWorkersAllRun(1); });
  EXPECT_EQ(Elapsed(), 0u);
}

TEST(HostTime, ManyWorkersThatWaitForEachOtherAllRun) { ExpectManyBlockingWorkersAllRun(0); }

DWORD Nothing(LPVOID) { return 0; }

TEST_F(VirtualTime, IdlePooledThreadsDoNotHoldBackTheClock) {
  HANDLE thread = CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  ASSERT_GE(GetThreadPoolCounts().idle, 1u);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
  EXPECT_EQ(Elapsed(), 5000u);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_POSSIBLE_DEADLOCK);
  CloseHandle(event);
}

struct BusyWork {
  sim::SimulatedMachine* machine;
  ULONGLONG clockAtStart = 0;
  ULONGLONG clockAtEnd = 0;
  std::atomic<bool> done{false};
};

DWORD ComputeWithoutWaiting(LPVOID p) {
  auto* work = static_cast<BusyWork*>(p);
  work->clockAtStart = work->machine->Time().NowMs();
  for (int i = 0; i < 2000; ++i) std::this_thread::yield();
  work->clockAtEnd = work->machine->Time().NowMs();
  work->done = true;
  return 0;
}

TEST_F(VirtualTime, ARunningWorkerHoldsTheClockUntilItsHandleIsSignalled) {
  BusyWork work{&machine};
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, ComputeWithoutWaiting, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(never, 1000), WAIT_TIMEOUT);
  // The wait could time out only once the worker had ended.
  EXPECT_TRUE(work.done.load());
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(work.clockAtStart, start);
  EXPECT_EQ(work.clockAtEnd, start);
  EXPECT_EQ(Elapsed(), 1000u);
  CloseHandle(thread);
  CloseHandle(never);
}

DWORD WaitForOwnEventAndCountWakeUps(LPVOID p) {
  if (WaitForSingleObject(*static_cast<HANDLE*>(p), INFINITE) != WAIT_OBJECT_0) return 0xFFFF;
  return static_cast<DWORD>(GetCurrentThreadWakeUps());
}

// Runs on a worker, so that the workers it starts never wait while no other
// thread of the platform runs (that would be a deadlock on a virtual clock).
struct WakeUpCount {
  static constexpr int kWorkers = 8;
  bool allBlocked = false;
  std::vector<DWORD> wakeUps = std::vector<DWORD>(kWorkers, 0);
};

DWORD SignalWorkersOneByOne(LPVOID p) {
  auto* count = static_cast<WakeUpCount*>(p);
  std::vector<HANDLE> events(WakeUpCount::kWorkers);
  std::vector<HANDLE> threads(WakeUpCount::kWorkers);
  for (int i = 0; i < WakeUpCount::kWorkers; ++i) {
    events[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    threads[i] = CreateThread(nullptr, 0, WaitForOwnEventAndCountWakeUps, &events[i], 0, nullptr);
  }
  // This wait times out only when every other worker is blocked in its own wait.
  HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  count->allBlocked = WaitForSingleObject(other, 10) == WAIT_TIMEOUT;
  for (int i = 0; i < 100; ++i) SetEvent(other);  // nobody waits for it
  for (int i = 0; i < WakeUpCount::kWorkers; ++i) {
    SetEvent(events[i]);
    WaitForSingleObject(threads[i], INFINITE);
    GetExitCodeThread(threads[i], &count->wakeUps[i]);
    CloseHandle(threads[i]);
    CloseHandle(events[i]);
  }
  CloseHandle(other);
  return 0;
}

TEST_F(VirtualTime, AWaiterIsWokenForItsOwnObjectOnly) {
  WakeUpCount count;
  const ULONGLONG before = GetCurrentThreadWakeUps();
  HANDLE thread = CreateThread(nullptr, 0, SignalWorkersOneByOne, &count, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_LE(GetCurrentThreadWakeUps() - before, 1u);  // only at the end of the thread it waits for
  EXPECT_TRUE(count.allBlocked);
  // Each worker was woken by its own event, not by the others' events, nor by
  // the other workers' ends.
  for (int i = 0; i < WakeUpCount::kWorkers; ++i) EXPECT_EQ(count.wakeUps[i], 1u) << "worker " << i;
  EXPECT_EQ(Elapsed(), 10u);
  CloseHandle(thread);
}

DWORD ReportWhetherItsWaitWasADeadlock(LPVOID p) {
  const DWORD result = WaitForSingleObject(*static_cast<HANDLE*>(p), INFINITE);
  return result == WAIT_FAILED && GetLastError() == ERROR_POSSIBLE_DEADLOCK ? 1 : 0;
}

TEST_F(VirtualTime, AWorkerAndItsWaiterBlockedForEverAreReportedNotHung) {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, ReportWhetherItsWaitWasADeadlock, &never, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Whichever of the two waits comes first, the worker's can never end; the
  // caller's ends with it, or is reported too.
  SetLastError(0);
  const DWORD first = WaitForSingleObject(thread, INFINITE);
  if (first == WAIT_FAILED) {
    EXPECT_EQ(GetLastError(), ERROR_POSSIBLE_DEADLOCK);
  } else {
    EXPECT_EQ(first, WAIT_OBJECT_0);
  }
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(Elapsed(), 0u);
  CloseHandle(thread);
  CloseHandle(never);
}

TEST(HostTime, SignalledObjectsNeedNoWaiting) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObjectEx(event, INFINITE, TRUE), WAIT_OBJECT_0);
  ResetEvent(event);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, TRUE), WAIT_TIMEOUT);
  WorkerArgs args{event, 0};
  HANDLE thread = CreateThread(nullptr, 0, SleepThenSignal, &args, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(event);
}

}  // namespace
