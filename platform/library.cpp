#include "platform/library.h"

#include <dlfcn.h>

#include <string>

#include "platform/last_error.h"
#include "platform/text.h"

namespace plat {

HMODULE LoadLibraryA(LPCSTR path) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* module = ::dlopen(HostPath(std::string_view(path)).c_str(), RTLD_NOW | RTLD_LOCAL);
  SetLastError(module ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND);
  return module;
}

HMODULE LoadLibraryW(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryA(WideToUtf8(path).c_str());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = ::dlsym(module, name);
  SetLastError(symbol ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr || ::dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace plat
