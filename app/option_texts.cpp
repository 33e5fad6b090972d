#include "app/option_texts.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/st_cmd_line_processor.h"
#include "core/string_ids.h"
#include "platform/text.h"

OptionTexts::OptionTexts(std::uint16_t language) : current_(&currentConfig_, language), english_(&englishConfig_, 0x0409) {
  currentConfig_.SetResourceManager(&current_);
  englishConfig_.SetResourceManager(&english_);
}

RestoreOptionWords OptionTexts::Words() {
  RestoreOptionWords words;
  for (std::uint32_t id : {IDS_OPTION_LOG, IDS_OPTION_UNATTENDED, IDS_OPTION_AUTORESTORE, IDS_OPTION_NOWAIT,
                           IDS_OPTION_NOMEDIAMESSAGE, IDS_OPTION_VERBOSE, IDS_OPTION_HELP, IDS_OPTION_ENGLISH}) {
    words.current.push_back({id, Word(current_, id)});
    words.english.push_back({id, Word(english_, id)});
  }
  return words;
}

std::string OptionTexts::Usage(const std::wstring& programName) {
  if (current_.GetStatus() != ST_OK) return "";
  CStCmdLineProcessor words(&currentConfig_, std::vector<std::wstring>{});
  std::wstring text;
  if (words.UsageText(text, programName) != ST_OK) return "";
  return plat::WideToUtf8(text) + "\n";
}

std::string OptionTexts::Word(CStResource& resource, std::uint32_t id) {
  std::wstring text;
  if (resource.GetStatus() != ST_OK || resource.LoadText(id, text, false) != ST_OK) return "";
  return LowerUtf8(plat::WideToUtf8(text));
}

std::string OptionTexts::Text(std::uint32_t id) {
  for (CStResource* resource : {&current_, &english_}) {
    std::wstring text;
    if (resource->GetStatus() == ST_OK && resource->LoadText(id, text, false) == ST_OK && !text.empty())
      return plat::WideToUtf8(text);
  }
  return "";
}

std::string OptionTexts::HelpLines(std::uint32_t id, const std::string& column) {
  const std::string text = Text(id);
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
