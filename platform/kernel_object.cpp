#include "platform/kernel_object.h"

#include <vector>

#include "platform/last_error.h"
#include "platform/os/os_threads.h"

namespace plat {

namespace {

// The kernel lock and the handle table are taken by every request and answer
// between threads, for a few hundred instructions each time. A plain mutex puts
// a thread that finds it held to sleep at once, and the holder then pays a
// system call to wake it; an adaptive one first spins briefly, as long as such
// a hold lasts.
std::mutex* NewAdaptiveMutex() { return os::NewShortHoldMutex(); }

struct HandleTable {
  std::mutex& mutex = *NewAdaptiveMutex();
  std::vector<std::shared_ptr<KernelObject>> slots;
  std::vector<std::size_t> free;
};

void HoldLocksAcrossFork();

HandleTable& Table() {
  static HandleTable* table = [] {
    HoldLocksAcrossFork();
    return new HandleTable;  // lives to the end of the process
  }();
  return *table;
}

// Handle values are multiples of 4 from 4 on, as on Windows; 0 and -1 never
// name an object.
std::size_t SlotOf(HANDLE handle, bool* ok) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  *ok = value != 0 && value % 4 == 0 && handle != INVALID_HANDLE_VALUE;
  return *ok ? value / 4 - 1 : 0;
}

}  // namespace

namespace {
constexpr auto kSpinFor = std::chrono::microseconds(5);
}  // namespace

PollClock::PollClock(std::chrono::microseconds limit) : start_(std::chrono::steady_clock::now()), limit_(limit) {}

bool PollClock::Pause() {
  ++rounds_;
  if (yielding_) {
    os::YieldCpu();
  } else {
    os::CpuPause();
  }
  if (!yielding_ && rounds_ % 16 != 0) return true;
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  yielding_ = elapsed >= kSpinFor;
  return elapsed < limit_;
}

bool PollingHelps() {
  // The CPUs this process may run on, not those of the machine.
  static const bool several = os::SeveralCpus();
  return several;
}

std::mutex& KernelLock() {
  static std::mutex* lock = [] {
    HoldLocksAcrossFork();
    return NewAdaptiveMutex();
  }();
  return *lock;
}

namespace {
// A fork copies the locks as they stand: one that another thread holds at
// that moment (a pooled thread between its poll and its sleep, a worker
// looking up a handle) would stay held in the child for ever, and the child's
// first wait or handle would hang. The forking thread takes both just before
// the fork and lets them go on both sides after it. Nothing takes the kernel
// lock and then the handle table, so taking the table first cannot deadlock.
// (Where there is no fork, there is nothing to hold.)
void HoldLocksAcrossFork() {
  static const bool registered = [] {
    os::AtFork(
        [] {
          Table().mutex.lock();
          KernelLock().lock();
        },
        [] {
          KernelLock().unlock();
          Table().mutex.unlock();
        },
        [] {
          KernelLock().unlock();
          Table().mutex.unlock();
        });
    return true;
  }();
  (void)registered;
}
}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard guard(table.mutex);
  std::size_t slot;
  if (!table.free.empty()) {
    slot = table.free.back();
    table.free.pop_back();
    table.slots[slot] = std::move(object);
  } else {
    slot = table.slots.size();
    table.slots.push_back(std::move(object));
  }
  return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  bool ok = false;
  const std::size_t slot = SlotOf(handle, &ok);
  if (!ok) return nullptr;
  HandleTable& table = Table();
  std::lock_guard guard(table.mutex);
  if (slot >= table.slots.size()) return nullptr;
  return table.slots[slot];
}

bool RemoveHandle(HANDLE handle) {
  bool ok = false;
  const std::size_t slot = SlotOf(handle, &ok);
  if (!ok) return false;
  std::shared_ptr<KernelObject> released;  // destroyed outside the table lock
  HandleTable& table = Table();
  {
    std::lock_guard guard(table.mutex);
    if (slot >= table.slots.size() || !table.slots[slot]) return false;
    released = std::move(table.slots[slot]);
    table.slots[slot].reset();
    table.free.push_back(slot);
  }
  return true;
}

BOOL CloseHandle(HANDLE handle) {
  if (!RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace plat
