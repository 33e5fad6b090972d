#include "platform/kernel_object.h"

#include <vector>

#include "platform/last_error.h"

namespace plat {

namespace {

struct HandleTable {
  std::mutex mutex;
  std::vector<std::shared_ptr<KernelObject>> slots;
  std::vector<std::size_t> free;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives to the end of the process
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

std::mutex& KernelLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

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
