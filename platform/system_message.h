// The system's text for an error code of the interface (FormatMessage).
#pragma once

#include <string>

#include "platform/win_types.h"

namespace plat {

// "Access is denied." for 5; codes without a text of their own read
// "System error 1234.".
std::wstring FormatSystemMessage(DWORD code);

}  // namespace plat
