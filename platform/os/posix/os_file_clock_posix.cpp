// How finely POSIX file systems (Linux) stamp changes.
#include <time.h>

#include "platform/os/os_file_clock.h"

namespace plat::os {

std::int64_t FileClockStepNs() {
  // Linux stamps file changes from the coarse clock (one tick of the
  // kernel's timer), not from the fine one that reads the time.
  struct timespec step {};
  if (::clock_getres(CLOCK_REALTIME_COARSE, &step) != 0) return 0;
  return static_cast<std::int64_t>(step.tv_sec) * 1000000000LL + step.tv_nsec;
}

}  // namespace plat::os
