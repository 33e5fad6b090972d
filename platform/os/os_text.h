// Text rules the system's library knows: Unicode lower case.
#pragma once

#include <string>

namespace plat::os {

// The text in lower case by Unicode's rules (Cyrillic and Greek capitals
// too), where the system can tell; else ASCII's at least.
std::wstring UnicodeLower(std::wstring text);

}  // namespace plat::os
