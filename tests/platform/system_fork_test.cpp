// The host's named mutex seen from a child process that fork() made: the name's
// lock file is taken (flock).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "platform/handle.h"
#include "platform/host_machine.h"
#include "platform/last_error.h"
#include "platform/services.h"
#include "platform/sim/simulated_machine.h"
#include "platform/sync.h"
#include "platform/version.h"
#include "support/test_host.h"

namespace {

using namespace plat;

TEST(NamedMutex, OnTheHostTheClaimHoldsAcrossProcesses) {
  const std::wstring name = L"kivo-test-mutex-" + std::to_wstring(::getpid());
  HANDLE mine = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  const std::string lockFile = HostMachine::LockFileFor(name);
  const pid_t child = ::fork();
  if (child == 0) {
    // Only raw system calls here: is the name's lock taken?
    const int fd = ::open(lockFile.c_str(), O_RDWR);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::_exit(held ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(again);
  CloseHandle(mine);
  HANDLE after = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(after);
  ::unlink(lockFile.c_str());
}

}  // namespace
