// Text rules of the system: Unicode lower case, the end of a line.
#pragma once

#include <string>

namespace plat::os {

// The text in lower case by Unicode's rules (Cyrillic and Greek capitals
// too), where the system can tell; else ASCII's at least.
std::wstring UnicodeLower(std::wstring text);

// The end of a line in the system's own text files: "\n", or "\r\n" on
// Windows (whose files the program always writes in binary mode).
const wchar_t* LineEnd();

}  // namespace plat::os
