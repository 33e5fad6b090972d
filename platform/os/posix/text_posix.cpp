// Unicode lower case on Linux: towlower_l in a UTF-8 locale, whose character
// classes are Unicode's.
#include <locale.h>

#include <cwctype>

#include "platform/os/os_text.h"

namespace plat::os {

namespace {

// Made once and kept for the life of the process; none at all on a system
// without a UTF-8 locale.
locale_t UnicodeCase() {
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

}  // namespace

std::wstring UnicodeLower(std::wstring text) {
  const locale_t locale = UnicodeCase();
  for (wchar_t& c : text) {
    c = static_cast<wchar_t>(locale != nullptr ? ::towlower_l(static_cast<wint_t>(c), locale)
                                               : ::towlower(static_cast<wint_t>(c)));
  }
  return text;
}

const wchar_t* LineEnd() { return L"\n"; }

}  // namespace plat::os
