#include "app/st_cmd_line_processor.h"

#include <cwctype>

#include "app/safe_format.h"

namespace {

constexpr std::uint32_t kWordIds[] = {198, 199, 200, 201, 202, 204, 206, 625};
constexpr std::uint32_t kFat16 = 0;  // the literal word, not a library text

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

}  // namespace

CStCmdLineProcessor::CStCmdLineProcessor(CStConfigInfo* config, const std::wstring& commandLine)
    : CStBaseToCmdLineProcessor("CStBaseToCmdLineProcessor"), config_(config) {
  CStBaseToResource* resource = config_ ? config_->GetResourceManager() : nullptr;
  for (std::uint32_t id : kWordIds) {
    std::wstring word;
    if (resource) resource->LoadTextW(id, word);
    words_.emplace_back(id, Lower(word));
  }
  words_.emplace_back(kFat16, L"fat16");

  // Tokens at blanks (spaces only), trimmed and lower-cased.
  std::size_t at = 0;
  while (at < commandLine.size()) {
    while (at < commandLine.size() && commandLine[at] == L' ') ++at;
    const std::size_t end = commandLine.find(L' ', at);
    const std::wstring token = commandLine.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    if (!token.empty()) tokens_.push_back(Lower(token));
    if (end == std::wstring::npos) break;
    at = end;
  }

  automatic_ = HasOption(200) || HasOption(199);
  third_ = HasOption(201) || HasOption(199);
  mediaTable_ = HasOption(202) || HasOption(199);
  const StStatus s = ParseLogging(commandLine);
  usage_ = HasOption(206);
  fourth_ = HasOption(204);
  fat16_ = HasOption(kFat16);
  SetStatus(s);
}

std::wstring CStCmdLineProcessor::Word(std::uint32_t id) const {
  for (const auto& [wordId, word] : words_) {
    if (wordId == id) return word;
  }
  return L"";
}

bool CStCmdLineProcessor::HasOption(std::uint32_t id) const {
  const std::wstring word = Word(id);
  if (word.empty()) return false;  // a word the library lacks matches nothing
  for (const std::wstring& token : tokens_) {
    if (token.find(L"-" + word) != std::wstring::npos || token.find(L"/" + word) != std::wstring::npos) return true;
  }
  return false;
}

namespace {

// The blank-separated token that starts at or after position from.
std::wstring TokenFrom(const std::wstring& text, std::size_t from, std::size_t* end) {
  std::size_t at = from;
  while (at < text.size() && text[at] == L' ') ++at;
  std::size_t stop = text.find(L' ', at);
  if (stop == std::wstring::npos) stop = text.size();
  *end = stop;
  return at < text.size() ? text.substr(at, stop - at) : std::wstring();
}

}  // namespace

StStatus CStCmdLineProcessor::ParseLogging(const std::wstring& commandLine) {
  logging_ = HasOption(198);
  if (!logging_) return ST_OK;
  const std::wstring englishWord = Word(625);
  english_ = false;
  for (const std::wstring& token : tokens_) {
    if (!englishWord.empty() && token.find(englishWord) != std::wstring::npos) english_ = true;
  }
  const std::wstring line = Lower(commandLine);
  const std::wstring logWord = Word(198);
  std::size_t pos = line.find(logWord);
  std::size_t end = 0;
  if (pos != std::wstring::npos) logFile_ = TokenFrom(line, pos + logWord.size() + 1, &end);
  if (english_ && !logFile_.empty() && logFile_ == englishWord) {
    const std::size_t again = line.find(logWord, end);
    if (again != std::wstring::npos) {
      std::size_t ignored = 0;
      logFile_ = TokenFrom(line, again + logWord.size() + 1, &ignored);
    }
  }
  return logFile_.empty() ? ST_ERR_COMMAND_LINE : ST_OK;
}

StStatus CStCmdLineProcessor::UsageText(std::wstring& text) const {
  CStBaseToResource* resource = config_ ? config_->GetResourceManager() : nullptr;
  if (resource == nullptr) return ST_ERR_RESOURCE;
  std::wstring format;
  const StStatus s = resource->LoadTextW(205, format);
  if (s != ST_OK) return s;
  std::wstring program;
  if (config_) config_->GetAppFileName(program);
  const std::uint32_t order[] = {200, 201, 202, 199, 204, 198, 198, 206, 200, 201,
                                 202, 199, 200, 201, 202, 204, 198, 198, 206};
  std::vector<FormatArg> args{program};
  for (std::uint32_t id : order) args.emplace_back(Word(id));
  text = SafeFormat(format, args);
  return ST_OK;
}
