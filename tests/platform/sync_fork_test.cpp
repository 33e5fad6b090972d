// The host's threads in a child that fork() made: it has none of its parent's
// pooled workers, and starts its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

DWORD Nothing(LPVOID) { return 0; }

DWORD Answer42(LPVOID) { return 42; }

TEST(HostTime, AForkedChildStartsWorkersOfItsOwn) {
  HANDLE first = CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(first, INFINITE), WAIT_OBJECT_0);
  CloseHandle(first);
  ASSERT_GE(GetThreadPoolCounts().idle, 1u);  // threads the child will not have
  const pid_t child = ::fork();
  if (child == 0) {
    HANDLE thread = CreateThread(nullptr, 0, Answer42, nullptr, 0, nullptr);
    DWORD code = 0;
    const bool ran = thread != nullptr && WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0 &&
                     GetExitCodeThread(thread, &code) && code == 42;
    ::_exit(ran ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
