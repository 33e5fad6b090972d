#include "app/option_texts.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/safe_format.h"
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

std::string OptionTexts::UsageErrorText(const UsageError& error) {
  const std::string format = Text(error.id);
  std::vector<FormatArg> values;
  for (const std::string& v : error.values) values.emplace_back(plat::Utf8ToWide(v));
  if (format.empty()) {
    // Neither library has the text: at least what was typed.
    std::string text = "#" + std::to_string(error.id);
    for (const std::string& v : error.values) text += " '" + v + "'";
    return text;
  }
  return plat::WideToUtf8(SafeFormat(plat::Utf8ToWide(format), values));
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

std::size_t WideColumns(const std::wstring& text) {
  std::size_t columns = 0;
  for (wchar_t c : text) columns += Columns(c);
  return columns;
}

// Punctuation a line does not begin with, and punctuation (and the small
// kana and the long-vowel mark of Japanese) that does not end one.
bool NoBreakBefore(wchar_t c) {
  return std::wstring_view(L"、。，．：；！？）」』】〕〉》ー々ぁぃぅぇぉっゃゅょァィゥェォッャュョ),.:;!?]}>").find(c) !=
         std::wstring_view::npos;
}
bool NoBreakAfter(wchar_t c) { return std::wstring_view(L"（「『【〔〈《([{<").find(c) != std::wstring_view::npos; }

// Chinese and Japanese are written without blanks, so a line may end
// between any two of their characters; Korean, wide too, puts blanks
// between its words, and a line ends only there.
bool WrittenWithoutBlanks(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  const bool hangul = (u >= 0x1100 && u <= 0x115F) || (u >= 0xAC00 && u <= 0xD7A3);
  return Columns(c) == 2 && !hangul;
}

// A word cut where a line may end inside it: before or after a character of
// the scripts written without blanks, except where punctuation holds on to
// its neighbour; runs of other characters ("USB", "--emulate=DIR", a Korean
// word) stay whole.
std::vector<std::wstring> BreakablePieces(const std::wstring& word) {
  std::vector<std::wstring> pieces;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const wchar_t c = word[i];
    const bool nearWide = i > 0 && (WrittenWithoutBlanks(c) || WrittenWithoutBlanks(word[i - 1]));
    if (pieces.empty() || (nearWide && !NoBreakBefore(c) && !NoBreakAfter(word[i - 1]))) pieces.emplace_back();
    pieces.back() += c;
  }
  return pieces;
}

}  // namespace

std::size_t TerminalColumns(const std::string& text) { return WideColumns(plat::Utf8ToWide(text)); }

std::string WrappedUsageText(const std::wstring& text, const std::string& column, std::size_t width) {
  // The continuation lines start under the text, as the other options' do.
  const std::size_t indent = TerminalColumns(column);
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
    if (used + gap + wordColumns <= width) {
      if (gap != 0) line += L' ', ++used;
      line += word;
      used += wordColumns;
    } else {
      // A word of the scripts written without blanks fills the line and goes
      // on in the next; any other word moves to the next line whole.
      const std::vector<std::wstring> parts = BreakablePieces(word);
      if (!line.empty() && (parts.size() == 1 || used + gap + WideColumns(parts[0]) > width))
        endLine();
      else if (gap != 0)
        line += L' ', ++used;
      for (const std::wstring& part : parts) {
        if (!line.empty() && used + WideColumns(part) > width) endLine();
        // A piece longer than a line (a long path) is cut where the line ends.
        for (wchar_t c : part) {
          if (used + Columns(c) > width && !line.empty()) endLine();
          line += c;
          used += Columns(c);
        }
      }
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
