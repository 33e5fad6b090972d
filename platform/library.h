// Dynamic libraries of the host (dlopen). Paths accept either separator.
#pragma once

#include "platform/win_types.h"

namespace plat {

HMODULE LoadLibraryW(LPCWSTR path);
HMODULE LoadLibraryA(LPCSTR path);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

}  // namespace plat
