// Conversions between the wide text of the interface and the UTF-8 of Linux,
// and the path rules of the host services.
#pragma once

#include <string>
#include <string_view>

namespace plat {

std::string WideToUtf8(std::wstring_view text);
// Invalid UTF-8 sequences become U+FFFD; the conversion never fails.
std::wstring Utf8ToWide(std::string_view text);
// The same for UTF-16, which a wide text is where wchar_t has 16 bits
// (Windows): a character above U+FFFF is a surrogate pair, and a surrogate
// that is not half of a pair becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// A path as the host file system takes it: '\' and '/' are both separators
// (as on Windows) and become '/'. Nothing else changes.
std::string HostPath(std::string_view path);
std::string HostPath(std::wstring_view path);

// True for the names that denote devices rather than files: "\\.\..." and
// "\\?\..." in either separator style.
bool IsDevicePath(std::wstring_view path);

// ASCII upper/lower case, as the Windows name comparisons of the interface use.
std::wstring AsciiUpper(std::wstring_view text);
std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);
// Lower case by Unicode's character classes, one character for one (so that
// positions stay those of the original): Cyrillic, Greek and every other
// cased script lower-case as the user expects, where the "C" locale the
// program runs in lower-cases only A to Z.
std::wstring UnicodeLower(std::wstring text);

}  // namespace plat
