// The calling thread's last-error value, as GetLastError reports it.
#pragma once

#include "platform/win_types.h"

namespace plat {

DWORD GetLastError();
void SetLastError(DWORD error);

// Maps an errno value of a failed Linux call to the closest Windows error code.
DWORD ErrorFromErrno(int errnoValue);

}  // namespace plat
