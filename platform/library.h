// Libraries loaded by name. A library here is one the current machine
// provides (machine.h: DeviceNamespace::LoadDeviceLibrary): the simulated
// Windows 9x machine provides its ASPI layer; the host machine provides none,
// so every load fails with ERROR_MOD_NOT_FOUND. Loading the same name again
// hands out the same module with one more reference.
#pragma once

#include "platform/win_types.h"

namespace plat {

// Null on failure, with the last-error value set (ERROR_MOD_NOT_FOUND: no
// such library; ERROR_INVALID_PARAMETER: no name).
HMODULE LoadLibraryA(LPCSTR name);
// Null with ERROR_PROC_NOT_FOUND for a name the library does not export, or
// ERROR_INVALID_HANDLE for a module that is not loaded.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Drops one reference; the last one unloads the library.
BOOL FreeLibrary(HMODULE module);

}  // namespace plat
