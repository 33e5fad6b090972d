#include <gtest/gtest.h>

#include <atomic>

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
