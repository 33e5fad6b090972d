// The programs tests/windows/run-tests judges before it trusts itself:
// runner_check_passes (one test that passes), runner_check_fails (one that
// fails), runner_check_empty (GoogleTest with no test: "[  PASSED  ] 0
// tests.") and runner_check_silent (prints nothing and exits 0, as a program
// does under Wine when its runtime is missing).
#if defined(KIVO_RUNNER_CHECK_SILENT)
int main() { return 0; }
#else
#include <gtest/gtest.h>

#if !defined(KIVO_RUNNER_CHECK_EMPTY)
TEST(RunnerCheck, Outcome) {
#if defined(KIVO_RUNNER_CHECK_FAILS)
  EXPECT_EQ(1 + 1, 3) << "this program fails on purpose";
#else
  EXPECT_EQ(1 + 1, 2);
#endif
}
#endif
#endif
