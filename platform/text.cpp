/*
 * Converts text between wide or UTF-16 units and UTF-8, and provides the path and letter-case
 * helpers built on plain text. Two templates do the conversions, one for each direction, and the
 * size of the unit decides at compile time whether surrogate pairs are used. Malformed input is
 * replaced by U+FFFD, never reported, so callers have no error to check but cannot count on
 * getting the original back.
 */
#include "platform/text.h"

#include <cstdint>
#include <utility>

#include "platform/os/os_text.h"

namespace plat {

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate; UnitsToUtf8 replaces others first. The
// lead byte takes the top bits and each following byte six more: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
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

bool IsHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Code units of 16 bits hold a character above U+FFFF as a surrogate pair;
// units of 32 bits hold every character as it is. A surrogate that is not
// half of a pair is no character: it becomes U+FFFD.
template <typename Unit>
std::string UnitsToUtf8(std::basic_string_view<Unit> text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<std::uint32_t>(text[i]);
    if constexpr (sizeof(Unit) == 2) {
      c &= 0xFFFF;
      if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF)) {
        // The increment consumes the low half, so the loop does not meet it again as a lone
        // surrogate.
        const std::uint32_t low = static_cast<std::uint32_t>(text[++i]) & 0xFFFF;
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      }
    }
    // Pairs are already joined here, so a value still in the surrogate range stands alone. With
    // 32-bit units, even two in a row are replaced one by one.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

template <typename Unit>
std::basic_string<Unit> Utf8ToUnits(std::string_view text) {
  std::basic_string<Unit> out;
  // The byte count is an upper bound: four bytes yield at most two units, and a bad byte yields
  // one.
  out.reserve(text.size());
  auto put = [&out](std::uint32_t cp) {
    if (sizeof(Unit) == 2 && cp >= 0x10000) {
      out.push_back(static_cast<Unit>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<Unit>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<Unit>(cp));
    }
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to
    // 0, which is below 0x80, and is rejected.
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
      // A continuation byte with no lead, or a byte from F8 up, which starts no sequence.
      put(0xFFFD);
      ++i;
      continue;
    }
    // Checked before the loop below reads ahead, so a sequence cut off at the end of the text is
    // never read past it.
    if (i + len > n) {
      put(0xFFFD);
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
      put(0xFFFD);
      // Only the lead byte is skipped, so a good character behind it survives: C3 41 gives U+FFFD
      // and then 'A'.
      ++i;
      continue;
    }
    put(cp);
    i += len;
  }
  return out;
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) { return UnitsToUtf8(text); }
std::wstring Utf8ToWide(std::string_view text) { return Utf8ToUnits<wchar_t>(text); }
std::string Utf16ToUtf8(std::u16string_view text) { return UnitsToUtf8(text); }
std::u16string Utf8ToUtf16(std::string_view text) { return Utf8ToUnits<char16_t>(text); }

std::string HostPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    // Comparing single bytes is enough in UTF-8, because the bytes of a multi-byte character are
    // all 0x80 or above and cannot equal a backslash.
    if (c == '\\') c = '/';
  }
  return out;
}

std::string HostPath(std::wstring_view path) { return HostPath(WideToUtf8(path)); }

bool IsDevicePath(std::wstring_view path) {
  // The prefix alone is four characters, and the tests below index all of them.
  if (path.size() < 4) return false;
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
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

std::wstring UnicodeLower(std::wstring text) { return os::UnicodeLower(std::move(text)); }

}  // namespace plat
