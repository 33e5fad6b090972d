// The formatter for texts that come from a resource library. Two kinds of
// input, by the first byte:
// - any format text with any arguments: it reads only what it was given and
//   grows the text by a bounded amount;
// - a format text made of the directives whose meaning the C library fixes
//   (%d %i %u %x %X %s with the flags - and 0 and a width, the 0 flag not
//   with %s), with arguments of the right kinds: it reads as swprintf does.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "app/safe_format.h"
#include "fuzz/fuzz_support.h"
#include "platform/text.h"

namespace {

void AnyFormat(FuzzedDataProvider& input) {
  std::vector<FormatArg> args;
  std::size_t longest = 0;
  const int count = input.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < count; ++i) {
    if (input.ConsumeBool()) {
      std::wstring text = plat::Utf8ToWide(input.ConsumeRandomLengthString(64));
      longest = std::max(longest, text.size());
      args.emplace_back(std::move(text));
    } else {
      args.emplace_back(input.ConsumeIntegral<std::int64_t>());
    }
  }
  const std::wstring format = plat::Utf8ToWide(input.ConsumeRemainingBytesAsString());

  const std::wstring out = SafeFormat(format, args);
  // Each argument adds at most its own text (or a number), padded to a
  // width of at most 1000 characters.
  FUZZ_CHECK(out.size() <= format.size() + args.size() * (std::max<std::size_t>(longest, 32) + 1000));
  const std::string signature = FormatSignature(format);
  FUZZ_CHECK(signature.size() <= format.size() / 2 + 1);
  // Without arguments nothing is filled in: the text can only shrink ("%%").
  if (args.empty()) FUZZ_CHECK(SafeFormat(format, {}).size() <= format.size());
}

void AsTheCLibrary(FuzzedDataProvider& input) {
  std::wstring format;
  std::vector<FormatArg> args;
  std::vector<std::int32_t> numbers;
  std::vector<std::wstring> texts;
  const int pieces = input.ConsumeIntegralInRange(1, 6);
  for (int i = 0; i < pieces; ++i) {
    std::wstring literal = plat::Utf8ToWide(input.ConsumeRandomLengthString(16));
    literal.erase(std::remove(literal.begin(), literal.end(), L'%'), literal.end());
    format += literal;
    const wchar_t conversion = L"diuxXs"[input.ConsumeIntegralInRange(0, 5)];
    const int flags = input.ConsumeIntegralInRange(0, 3);  // none, -, 0, -0
    const int width = input.ConsumeIntegralInRange(0, 40);
    format += L'%';
    if (flags & 1) format += L'-';
    if ((flags & 2) && conversion != L's') format += L'0';
    if (width > 0) format += std::to_wstring(width);
    format += conversion;
    if (conversion == L's') {
      std::wstring text = plat::Utf8ToWide(input.ConsumeRandomLengthString(24));
      text.erase(std::remove(text.begin(), text.end(), L'\0'), text.end());  // program texts hold none
      texts.push_back(text);
      args.emplace_back(texts.back());
    } else {
      numbers.push_back(input.ConsumeIntegral<std::int32_t>());
      args.emplace_back(std::int64_t{numbers.back()});
    }
  }
  // The C library's reading: the same directives in order, %s as %ls.
  std::wstring reference;
  std::size_t nextNumber = 0, nextText = 0;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != L'%') {
      reference += format[i++];
      continue;
    }
    std::size_t end = i + 1;
    while (format[end] == L'-' || format[end] == L'0') ++end;
    while (format[end] >= L'0' && format[end] <= L'9') ++end;
    const wchar_t conversion = format[end];
    std::wstring directive = format.substr(i, end - i);
    wchar_t buffer[256];
    int n = 0;
    if (conversion == L's') {
      directive += L"ls";
      n = std::swprintf(buffer, 256, directive.c_str(), texts[nextText++].c_str());
    } else {
      directive += conversion;
      n = std::swprintf(buffer, 256, directive.c_str(), numbers[nextNumber++]);
    }
    FUZZ_CHECK(n >= 0);
    reference.append(buffer, static_cast<std::size_t>(n));
    i = end + 1;
  }
  const std::wstring out = SafeFormat(format, args);
  if (out != reference)
    std::fprintf(stderr, "format \"%ls\"\n  ours:    \"%ls\"\n  swprintf: \"%ls\"\n", format.c_str(), out.c_str(),
                 reference.c_str());
  FUZZ_CHECK(out == reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  FuzzedDataProvider input(data + 1, size - 1);
  if (data[0] & 1) {
    AsTheCLibrary(input);
  } else {
    AnyFormat(input);
  }
  return 0;
}
