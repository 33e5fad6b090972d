// Runs a test's body on a thread of the machine's own, and waits for it.
// Threads that body starts are thus all started before the simulated clock
// can move (it moves only while every such thread waits), so what they see
// of it is exact.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/handle.h"
#include "platform/sync.h"

inline plat::DWORD RunMachineThreadBody(plat::LPVOID p) {
  (*static_cast<const std::function<void()>*>(p))();
  return 0;
}

inline void OnMachineThread(const std::function<void()>& body) {
  plat::HANDLE thread =
      plat::CreateThread(nullptr, 0, RunMachineThreadBody, const_cast<std::function<void()>*>(&body), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(plat::WaitForSingleObject(thread, 120000), plat::WAIT_OBJECT_0);
  plat::CloseHandle(thread);
}
