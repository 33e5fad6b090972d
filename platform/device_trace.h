// The process's record of what the devices said: every exchange with a
// disk of the Linux machine (command blocks, media reads and writes) is
// written to a trace file as it happens, so that a user can hand in what a
// real player answered and a test can play it again
// (linux/exchange_trace.h, linux/replay_exchange.h).
#pragma once

#include <string>

namespace plat {

// Starts the trace in path (a new file, or a regular file, which is
// emptied). False, with what is wrong in *error, when it cannot be opened.
// Disks found afterwards are recorded.
bool StartDeviceTrace(const std::string& path, std::string* error);
// Ends the trace: empty when every exchange was written, else what failed
// (a write error, a full disk), after which nothing more was recorded.
std::string FinishDeviceTrace();
// What has failed so far, empty when nothing did (or no trace runs).
std::string DeviceTraceProblem();

}  // namespace plat
