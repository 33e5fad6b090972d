#include "app/device_trace_run.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/safe_format.h"
#include "core/string_ids.h"
#include "platform/device_trace.h"
#include "platform/text.h"

namespace {

std::string Formatted(OptionTexts& texts, std::uint32_t id, const std::string& detail) {
  const std::string format = texts.Text(id);
  if (format.empty()) return detail;
  return plat::WideToUtf8(SafeFormat(plat::Utf8ToWide(format), {plat::Utf8ToWide(detail)}));
}

}  // namespace

DeviceTraceRun::DeviceTraceRun(const RestoreOptions& options, OptionTexts& texts, std::string program)
    : texts_(texts), program_(std::move(program)) {
  if (!options.recordGiven) return;
  std::string why;
  if (!plat::StartDeviceTrace(options.record, &why)) {
    error_ = Formatted(texts_, IDS_RECORD_CANNOT_OPEN, why);
    return;
  }
  running_ = true;
}

DeviceTraceRun::~DeviceTraceRun() {
  const std::string text = Finish();
  if (!text.empty()) std::fprintf(stderr, "%s: %s\n", program_.c_str(), text.c_str());
}

std::string DeviceTraceRun::Finish() {
  if (!running_) return {};
  running_ = false;
  const std::string problem = plat::FinishDeviceTrace();
  return problem.empty() ? std::string() : Formatted(texts_, IDS_RECORD_INCOMPLETE, problem);
}

std::string DeviceTraceRun::UsageLine(OptionTexts& texts, const std::string& column) {
  const std::string text = texts.Text(IDS_OPTION_RECORD_HELP);
  return text.empty() ? std::string() : WrappedUsageText(plat::Utf8ToWide(text), column);
}

namespace {

// The columns a character takes on a terminal: two for the wide scripts of
// the translations (CJK, Hangul, full-width forms), one otherwise.
std::size_t Columns(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                    (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
                    (u >= 0xFFE0 && u <= 0xFFE6);
  return wide ? 2 : 1;
}

}  // namespace

std::string WrappedUsageText(const std::wstring& text, const std::string& column, std::size_t width) {
  // The continuation lines start under the text, as the other options' do.
  const std::size_t indent = column.size();
  std::string out = column;
  std::wstring line;
  std::size_t used = indent;
  std::wstring word;
  std::size_t wordColumns = 0;
  auto endLine = [&] {
    out += plat::WideToUtf8(line) + "\n" + std::string(indent, ' ');
    line.clear();
    used = indent;
  };
  auto place = [&] {
    if (word.empty()) return;
    const std::size_t gap = line.empty() ? 0 : 1;
    if (!line.empty() && used + gap + wordColumns > width) endLine();
    if (!line.empty()) line += L' ', ++used;
    // A word longer than a line (a script written without blanks) is cut
    // where the line ends.
    for (wchar_t c : word) {
      if (used + Columns(c) > width && !line.empty()) endLine();
      line += c;
      used += Columns(c);
    }
    word.clear();
    wordColumns = 0;
  };
  for (wchar_t c : text) {
    if (c == L' ') {
      place();
    } else {
      word += c;
      wordColumns += Columns(c);
    }
  }
  place();
  return out + plat::WideToUtf8(line) + "\n";
}
