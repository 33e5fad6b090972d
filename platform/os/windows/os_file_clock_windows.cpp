// How finely Windows stamps file changes.
#include <windows.h>

#include "platform/os/os_file_clock.h"

namespace plat::os {

std::int64_t FileClockStepNs() {
  // File times are taken from the system time, which moves once per clock
  // interrupt (15.625 ms unless a program asked for a finer one).
  DWORD adjustment = 0;
  DWORD increment = 0;
  BOOL disabled = FALSE;
  if (!::GetSystemTimeAdjustment(&adjustment, &increment, &disabled) || increment == 0) return 0;
  return static_cast<std::int64_t>(increment) * 100;  // in units of 100 ns
}

}  // namespace plat::os
