// How finely the host system stamps a file's changes: the step of the clock
// its file times come from, which a change one step after another may not
// show.
#pragma once

#include <cstdint>

namespace plat::os {

// The step in nanoseconds (Linux: the coarse real-time clock's, which the
// file systems stamp with; Windows: the system time's update interval); 0
// when the system does not tell.
std::int64_t FileClockStepNs();

}  // namespace plat::os
