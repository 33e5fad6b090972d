// Unicode lower case on Windows: the system's own case table, the same for
// every locale (text is UTF-16, so a surrogate pair is mapped as a pair).
#include <windows.h>

#include "platform/os/os_text.h"

namespace plat::os {

std::wstring UnicodeLower(std::wstring text) {
  if (text.empty()) return text;
  const int length = static_cast<int>(text.size());
  std::wstring lower(text.size(), L'\0');
  const int written = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), length, lower.data(),
                                      length, nullptr, nullptr, 0);
  if (written == length) return lower;
  // Without the table, ASCII's at least.
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

const wchar_t* LineEnd() { return L"\r\n"; }

}  // namespace plat::os
