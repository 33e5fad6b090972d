// Closing any handle of the interface (file, device, event, thread, mutex).
#pragma once

#include "platform/win_types.h"

namespace plat {

BOOL CloseHandle(HANDLE handle);

}  // namespace plat
