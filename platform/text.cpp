/*
 * Converts text between wide strings and UTF-8, rewrites path separators for the host and changes
 * letter case. Both converters replace bad input with U+FFFD instead of failing, so a caller gets
 * no error and a damaged text does not survive a round trip. The ASCII case functions leave other
 * characters alone, while UnicodeLower follows a locale that UnicodeCase looks up on first use.
 */
#include "platform/text.h"

#include <cstdint>
#include <cwctype>
#include <locale.h>

namespace plat {

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<std::uint32_t>(wc);
    // Each wchar_t is taken as a whole code point, so a UTF-16 surrogate pair is not joined but
    // becomes two U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // U+20AC splits into 0x2, 0x02 and 0x2C and gives the bytes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    // The smallest code point that needs this length; a smaller result is an overlong form. C0 80
    // decodes to 0, below 0x80, and is refused.
    std::uint32_t min = 0;
    if (b0 < 0x80) {
      cp = b0; len = 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1Fu; len = 2; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0Fu; len = 3; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07u; len = 4; min = 0x10000;
    } else {
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    if (i + len > n) {
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(L'\uFFFD');
      // Only the lead byte is skipped, so what follows is decoded afresh: E2 41 42 gives U+FFFD
      // and then "AB".
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

std::string HostPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    // The byte 0x5C never occurs inside a multi-byte UTF-8 character, so replacing byte by byte
    // cannot split one.
    if (c == '\\') c = '/';
  }
  return out;
}

std::string HostPath(std::wstring_view path) { return HostPath(WideToUtf8(path)); }

bool IsDevicePath(std::wstring_view path) {
  if (path.size() < 4) return false;
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // \\.\C: and //?/x both qualify, but \\server\share fails at its third character.
  return sep(path[0]) && sep(path[1]) && (path[2] == L'.' || path[2] == L'?') && sep(path[3]);
}

std::wstring AsciiUpper(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// A locale whose character classes are Unicode's, made once and kept for
// the life of the process; none at all on a system without a UTF-8 locale.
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
    // Without a Unicode locale the process's current locale decides, so letters beyond ASCII may
    // stay as they are. One character maps to one, so the length never changes.
    c = static_cast<wchar_t>(locale != nullptr ? ::towlower_l(static_cast<wint_t>(c), locale)
                                               : ::towlower(static_cast<wint_t>(c)));
  }
  return text;
}

}  // namespace plat
