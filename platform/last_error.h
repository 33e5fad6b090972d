// The calling thread's last-error value, as GetLastError reports it.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace plat {

DWORD GetLastError();
void SetLastError(DWORD error);

// What a device can say about a refusal beyond its code, for the calling
// thread's next look: what kind of cause it is (which the caller words in
// the user's language), the argument of that text ("sleep (pid 412)"), and
// the English text for a caller without texts. Kind kNone: it said nothing.
// Taking it empties it, so it never outlives the refusal.
struct ErrorDetail {
  enum Kind { kNone, kStackedMount, kHeldOpen, kNotUnmounted, kInUse };
  Kind kind = kNone;
  std::string argument;
  std::string text;
};
void SetLastErrorDetail(ErrorDetail detail);
ErrorDetail TakeLastErrorDetail();

// Maps an errno value of a failed Linux call to the closest Windows error code.
DWORD ErrorFromErrno(int errnoValue);

}  // namespace plat
