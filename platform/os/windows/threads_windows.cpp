// Threads on Windows: the process's affinity mask, the pause instruction,
// and no fork.
#include <windows.h>

#include <bitset>

#include "platform/os/os_threads.h"

namespace plat::os {

// The C++ runtime's mutex already spins a little before it sleeps here.
std::mutex* NewShortHoldMutex() { return new std::mutex; }

bool SeveralCpus() {
  // The CPUs this process may run on, not those of the machine.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 1;
  }
  return std::bitset<sizeof(DWORD_PTR) * 8>(process).count() > 1;
}

void CpuPause() { YieldProcessor(); }

void YieldCpu() { ::SwitchToThread(); }

// Windows starts processes afresh: nothing is copied that would need them.
void AtFork(void (*)(), void (*)(), void (*)()) {}

}  // namespace plat::os
