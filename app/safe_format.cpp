/*
 * Builds the output in one pass over the format text: plain characters are copied, and each
 * directive is cut out by Parse and either replaced by an argument or copied unchanged.
 * SafeFormat's index into the arguments moves on only when one is used, and Pad brings the
 * converted text to the directive's width. FormatSignature goes through the same Parse, so both
 * agree on where a directive ends. The format text itself never reaches swprintf, which gets
 * constant formats only.
 */
#include "app/safe_format.h"

#include <algorithm>
#include <cwchar>

namespace {

struct Directive {
  std::size_t length = 0;  // characters of the whole directive
  wchar_t conversion = 0;
  bool leftAlign = false;
  bool zeroPad = false;
  int width = 0;
};

// Parses "%[-0][width][l|h]conv" at format[at] == '%'.
Directive Parse(const std::wstring& format, std::size_t at) {
  Directive d;
  std::size_t i = at + 1;
  while (i < format.size() && (format[i] == L'-' || format[i] == L'0')) {
    if (format[i] == L'-') d.leftAlign = true;
    if (format[i] == L'0') d.zeroPad = true;
    ++i;
  }
  while (i < format.size() && format[i] >= L'0' && format[i] <= L'9') {
    d.width = std::min(d.width * 10 + (format[i] - L'0'), 1000);  // no text grows without bound
    ++i;
  }
  while (i < format.size() && (format[i] == L'l' || format[i] == L'h')) ++i;
  // A text that ends inside a directive leaves conversion at 0, which matches no known letter. The
  // length still counts at least the percent sign, so a caller that advances by it reaches the
  // end. For "%-08ld" it is 6, with width 8.
  if (i < format.size()) d.conversion = format[i++];
  d.length = i - at;
  return d;
}

// Widens but never cuts. Left alignment is tested before the zero flag, so "%-05d" pads with
// blanks on the right.
std::wstring Pad(std::wstring text, const Directive& d, bool signedNumber) {
  if (static_cast<int>(text.size()) >= d.width) return text;
  const std::size_t fill = static_cast<std::size_t>(d.width) - text.size();
  if (d.leftAlign) return text + std::wstring(fill, L' ');
  if (!d.zeroPad) return std::wstring(fill, L' ') + text;
  // The zeros of a negative number go after its sign ("-0042", as printf).
  if (signedNumber && !text.empty() && text[0] == L'-') return L'-' + std::wstring(fill, L'0') + text.substr(1);
  return std::wstring(fill, L'0') + text;
}

}  // namespace

std::wstring SafeFormat(const std::wstring& format, const std::vector<FormatArg>& args) {
  std::wstring out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != L'%') {
      out.push_back(format[i++]);
      continue;
    }
    const Directive d = Parse(format, i);
    const std::wstring literal = format.substr(i, d.length);
    i += d.length;
    if (d.conversion == L'%') {
      out.push_back(L'%');
      continue;
    }
    const bool wantsText = d.conversion == L's' || d.conversion == L'S';
    const bool wantsNumber = d.conversion == L'd' || d.conversion == L'i' || d.conversion == L'u' ||
                             d.conversion == L'x' || d.conversion == L'X' || d.conversion == L'c';
    if ((!wantsText && !wantsNumber) || next >= args.size()) {
      out += literal;
      continue;
    }
    const FormatArg& arg = args[next];
    // An argument of the other kind stays in place for a later directive: "%d %s" with the single
    // text "a" gives "%d a".
    if (wantsText && std::holds_alternative<std::wstring>(arg)) {
      out += Pad(std::get<std::wstring>(arg), d, false);
      ++next;
    } else if (wantsNumber && std::holds_alternative<std::int64_t>(arg)) {
      const std::int64_t v = std::get<std::int64_t>(arg);
      wchar_t buffer[32];
      // Hex and unsigned conversions keep the low 32 bits, so -1 gives ffffffff or 4294967295,
      // while d and i print all 64. The longest result, 20 characters, fits the buffer.
      switch (d.conversion) {
        case L'x': std::swprintf(buffer, 32, L"%llx", static_cast<unsigned long long>(v & 0xFFFFFFFF)); break;
        case L'X': std::swprintf(buffer, 32, L"%llX", static_cast<unsigned long long>(v & 0xFFFFFFFF)); break;
        case L'u': std::swprintf(buffer, 32, L"%llu", static_cast<unsigned long long>(v & 0xFFFFFFFF)); break;
        case L'c': buffer[0] = static_cast<wchar_t>(v & 0x10FFFF); buffer[1] = 0; break;
        default: std::swprintf(buffer, 32, L"%lld", static_cast<long long>(v)); break;
      }
      out += Pad(buffer, d, d.conversion == L'd' || d.conversion == L'i');
      ++next;
    } else {
      out += literal;
    }
  }
  return out;
}

std::string FormatSignature(const std::wstring& format) {
  std::string signature;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != L'%') {
      ++i;
      continue;
    }
    const Directive d = Parse(format, i);
    i += d.length;
    // "%%" takes no argument and adds nothing, so "%s: %5d%%" gives "sd".
    if (d.conversion == L's' || d.conversion == L'S') signature.push_back('s');
    else if (d.conversion == L'd' || d.conversion == L'i' || d.conversion == L'u' || d.conversion == L'x' ||
             d.conversion == L'X' || d.conversion == L'c')
      signature.push_back('d');
    else if (d.conversion != L'%')
      signature.push_back('?');
  }
  return signature;
}
