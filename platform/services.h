// The system's services, as far as the program goes: it asks the player
// maker's background service to stop before it touches a player.
#pragma once

#include <string_view>

#include "platform/win_types.h"

namespace plat {

// Stops the service of that name, which is not started again: ERROR_SUCCESS,
// or the Windows error of the step that failed (ERROR_SERVICE_DOES_NOT_EXIST
// where there is no such service, as on every Linux machine). The machine's
// (HostServices::StopService).
DWORD StopService(std::string_view serviceName);

}  // namespace plat
