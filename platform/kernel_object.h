// Kernel objects behind handles, and the handle table. Internal to platform/:
// the rest of the program sees only HANDLE values.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/handle.h"
#include "platform/win_types.h"

namespace plat {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Waitable objects (events, threads) answer whether a wait on them would end
  // now, and take the signal when it does (an auto-reset event resets). Both
  // are called with the kernel lock held.
  virtual bool IsWaitable() const { return false; }
  virtual bool IsSignalled() const { return false; }
  virtual void Acquire() {}
};

// One lock and one condition guard every waitable state change, so that a wait
// can judge atomically whether any thread could still wake it.
std::mutex& KernelLock();
std::condition_variable& KernelChanged();

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
bool RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}


}  // namespace plat
