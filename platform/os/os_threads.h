// What the thread machinery of the platform (kernel_object.cpp, sync.cpp)
// needs of the system beyond the C++ library: the kind of mutex that suits
// short holds, whether this process may run on more than one CPU, a pause
// while polling, and the hooks around fork where fork exists.
#pragma once

#include <functional>
#include <mutex>

namespace plat::os {

// A new mutex (never freed by the platform) that spins briefly before it
// sleeps, where the system offers that kind; else a plain one.
std::mutex* NewShortHoldMutex();

// Whether the CPUs this process may run on are more than one.
bool SeveralCpus();

// A pause of the CPU inside a spin loop, and giving the CPU up for a moment.
void CpuPause();
void YieldCpu();

// Calls prepare before a fork and parent / child after it, in the forking
// process and in the child. Where the system has no fork, nothing is called.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace plat::os
