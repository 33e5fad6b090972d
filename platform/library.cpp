/*
 * Turns library names into reference-counted module handles and finds entry points through them. A
 * load searches the table, asks the current machine's devices on a miss, and searches again before
 * it inserts. One mutex guards the table but is not held during calls into the machine or a
 * library.
 */
#include "platform/library.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/last_error.h"
#include "platform/machine.h"

namespace plat {

namespace {

struct LoadedLibrary {
  std::string key;  // the name, upper case
  std::shared_ptr<Library> library;
  int references = 0;
};

struct ModuleTable {
  std::mutex mutex;
  std::map<std::uintptr_t, LoadedLibrary> modules;
  // Handles are plain counters, not addresses: 0x10000, then 0x11000 and so on. Starting above
  // zero keeps them distinct from the null that reports failure, and a freed value is not handed
  // out again.
  std::uintptr_t next = 0x10000;
};

ModuleTable& Modules() {
  static ModuleTable* table = new ModuleTable;
  return *table;
}

std::string UpperName(const char* name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string key = UpperName(name);
  ModuleTable& table = Modules();
  {
    std::lock_guard guard(table.mutex);
    for (auto& [id, loaded] : table.modules) {
      if (loaded.key == key) {
        ++loaded.references;
        return reinterpret_cast<HMODULE>(id);
      }
    }
  }
  // Asked outside the table's lock: the machine may take locks of its own.
  std::shared_ptr<Library> library;
  const DWORD error = CurrentDevices().LoadDeviceLibrary(key, &library);
  if (error != ERROR_SUCCESS || library == nullptr) {
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard guard(table.mutex);
  for (auto& [id, loaded] : table.modules) {  // loaded meanwhile by another thread
    // The library obtained by this call is then dropped, so both threads share one module and one
    // handle.
    if (loaded.key == key) {
      ++loaded.references;
      return reinterpret_cast<HMODULE>(id);
    }
  }
  const std::uintptr_t id = table.next;
  table.next += 0x1000;
  table.modules.emplace(id, LoadedLibrary{key, std::move(library), 1});
  return reinterpret_cast<HMODULE>(id);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  std::shared_ptr<Library> library;
  {
    ModuleTable& table = Modules();
    std::lock_guard guard(table.mutex);
    auto it = table.modules.find(reinterpret_cast<std::uintptr_t>(module));
    if (it == table.modules.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // The copied pointer keeps the library alive while Entry runs without the lock, even if
    // another thread frees the last reference meanwhile.
    library = it->second.library;
  }
  FARPROC entry = name != nullptr ? library->Entry(name) : nullptr;
  if (entry == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return entry;
}

BOOL FreeLibrary(HMODULE module) {
  // Must stay declared before the guard: locals are destroyed in reverse order, so the mutex is
  // unlocked before the library goes.
  std::shared_ptr<Library> last;  // released outside the lock
  ModuleTable& table = Modules();
  std::lock_guard guard(table.mutex);
  auto it = table.modules.find(reinterpret_cast<std::uintptr_t>(module));
  if (it == table.modules.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--it->second.references == 0) {
    last = std::move(it->second.library);
    table.modules.erase(it);
  }
  return TRUE;
}

}  // namespace plat
