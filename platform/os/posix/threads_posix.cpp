// Threads on Linux: glibc's adaptive mutexes, the process's CPU affinity,
// the x86 pause instruction, and fork's hooks.
#include <pthread.h>
#include <sched.h>

#include <thread>

#include "platform/os/os_threads.h"

namespace plat::os {

// std::mutex is a plain pthread mutex, here given the adaptive kind.
std::mutex* NewShortHoldMutex() {
  auto* mutex = new std::mutex;
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) == 0) {
    if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP) == 0) {
      pthread_mutex_destroy(mutex->native_handle());
      pthread_mutex_init(mutex->native_handle(), &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
  }
  return mutex;
}

bool SeveralCpus() {
  // The CPUs this process may run on, not those of the machine.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency() > 1;
  return CPU_COUNT(&set) > 1;
}

void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void YieldCpu() { sched_yield(); }

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

}  // namespace plat::os
