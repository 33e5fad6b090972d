// The calling thread's last-error value, as GetLastError reports it.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace plat {

DWORD GetLastError();
void SetLastError(DWORD error);

// What a device can say about a refusal beyond its code ("the player is in
// use by sleep (pid 412)"), for the calling thread's next look; empty when
// it said nothing. Taking it empties it, so it never outlives the refusal.
void SetLastErrorDetail(std::string text);
std::string TakeLastErrorDetail();

// Maps an errno value of a failed Linux call to the closest Windows error code.
DWORD ErrorFromErrno(int errnoValue);

}  // namespace plat
