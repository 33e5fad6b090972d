#include "app/st_cmd_line_processor.h"

#include <algorithm>

#include "app/safe_format.h"
#include "core/string_ids.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kWordIds[] = {IDS_OPTION_LOG,     IDS_OPTION_UNATTENDED,     IDS_OPTION_AUTORESTORE,
                                      IDS_OPTION_NOWAIT,  IDS_OPTION_NOMEDIAMESSAGE, IDS_OPTION_VERBOSE,
                                      IDS_OPTION_HELP,    IDS_OPTION_ENGLISH};
constexpr std::uint32_t kFat16 = 0;  // the literal word, not a library text

// The blank-separated token that starts at or after position from: its start
// (the text's size when there is none) and end.
std::size_t TokenFrom(const std::wstring& text, std::size_t from, std::size_t* end) {
  std::size_t at = from;
  while (at < text.size() && text[at] == L' ') ++at;
  std::size_t stop = at < text.size() ? text.find(L' ', at) : text.size();
  if (stop == std::wstring::npos) stop = text.size();
  *end = stop;
  return std::min(at, text.size());
}

}  // namespace

CStCmdLineProcessor::CStCmdLineProcessor(CStConfigInfo* config, const std::wstring& commandLine)
    : CStBaseToCmdLineProcessor("CStBaseToCmdLineProcessor"), config_(config) {
  LoadWords();
  // Tokens at blanks (spaces only), lower-cased, with where each starts.
  line_ = plat::UnicodeLower(commandLine);
  std::size_t at = 0;
  while (at < line_.size()) {
    std::size_t end = 0;
    const std::size_t start = TokenFrom(line_, at, &end);
    if (start < end) tokens_.push_back({start, line_.substr(start, end - start)});
    at = end;
  }
  EvaluateOptions(commandLine);
}

CStCmdLineProcessor::CStCmdLineProcessor(CStConfigInfo* config, const std::vector<std::wstring>& arguments)
    : CStBaseToCmdLineProcessor("CStBaseToCmdLineProcessor"), config_(config), fromArguments_(true) {
  LoadWords();
  // The line is the arguments joined by blanks; each argument is one token.
  std::wstring commandLine;
  for (const std::wstring& argument : arguments) {
    if (!commandLine.empty()) commandLine += L' ';
    if (!argument.empty()) tokens_.push_back({commandLine.size(), plat::UnicodeLower(argument)});
    commandLine += argument;
  }
  line_ = plat::UnicodeLower(commandLine);
  EvaluateOptions(commandLine);
}

void CStCmdLineProcessor::LoadWords() {
  CStBaseToResource* resource = config_ ? config_->GetResourceManager() : nullptr;
  for (std::uint32_t id : kWordIds) {
    std::wstring word;
    if (resource) resource->LoadTextW(id, word);
    words_.emplace_back(id, plat::UnicodeLower(word));
  }
  words_.emplace_back(kFat16, L"fat16");
}

void CStCmdLineProcessor::EvaluateOptions(const std::wstring& commandLine) {
  // The run log first: its file name is a path, not options, so every other
  // option is looked for outside it.
  const StStatus s = ParseLogging(commandLine);
  automatic_ = HasOption(IDS_OPTION_AUTORESTORE) || HasOption(IDS_OPTION_UNATTENDED);
  third_ = HasOption(IDS_OPTION_NOWAIT) || HasOption(IDS_OPTION_UNATTENDED);
  mediaTable_ = HasOption(IDS_OPTION_NOMEDIAMESSAGE) || HasOption(IDS_OPTION_UNATTENDED);
  usage_ = HasOption(IDS_OPTION_HELP);
  fourth_ = HasOption(IDS_OPTION_VERBOSE);
  fat16_ = HasOption(kFat16);
  SetStatus(s);
}

std::wstring CStCmdLineProcessor::Word(std::uint32_t id) const {
  for (const auto& [wordId, word] : words_) {
    if (wordId == id) return word;
  }
  return L"";
}

std::wstring CStCmdLineProcessor::OptionPart(const Token& token) const {
  // The log file name runs from its start to the end of its token.
  if (logFileStart_ != std::wstring::npos && logFileStart_ >= token.start &&
      logFileStart_ < token.start + token.text.size())
    return token.text.substr(0, logFileStart_ - token.start);

  return token.text;
}

bool CStCmdLineProcessor::HasOption(std::uint32_t id) const {
  const std::wstring word = Word(id);
  if (word.empty()) return false;  // a word the library lacks matches nothing
  // Only "-" begins an option: "/" begins a path here.
  for (const Token& token : tokens_) {
    if (OptionPart(token).find(L"-" + word) != std::wstring::npos) return true;
  }
  return false;
}

StStatus CStCmdLineProcessor::ParseLogging(const std::wstring& commandLine) {
  logging_ = HasOption(IDS_OPTION_LOG);
  if (!logging_) return ST_OK;
  const std::wstring englishWord = Word(IDS_OPTION_ENGLISH);
  const std::wstring logOption = L"-" + Word(IDS_OPTION_LOG);
  bool english = false;
  for (const Token& token : tokens_) {
    if (!englishWord.empty() && token.text.find(englishWord) != std::wstring::npos) english = true;
  }
  if (fromArguments_) {
    FindLogFileInArguments(commandLine, englishWord, english);
  } else {
    // The file name is the token after the log option and the one character
    // that follows it, cut from the line as typed, so that it keeps its case.
    std::size_t start = std::wstring::npos, end = 0;
    const std::size_t pos = line_.find(logOption);
    if (pos != std::wstring::npos) start = TokenFrom(line_, pos + logOption.size() + 1, &end);
    // "-log english -log file": the English word stood where the name goes.
    if (english && start != std::wstring::npos && line_.compare(start, end - start, englishWord) == 0) {
      const std::size_t again = line_.find(logOption, end);
      if (again != std::wstring::npos) start = TokenFrom(line_, again + logOption.size() + 1, &end);
    }
    if (start != std::wstring::npos && start < end) {
      logFileStart_ = start;
      logFile_ = commandLine.substr(start, end - start);
    }
  }
  // The English word counts outside the file name, or as the name itself
  // ("-log english" alone).
  english_ = !englishWord.empty() && plat::UnicodeLower(logFile_) == englishWord;
  for (const Token& token : tokens_) {
    if (!englishWord.empty() && OptionPart(token).find(englishWord) != std::wstring::npos) english_ = true;
  }
  return logFile_.empty() ? ST_ERR_COMMAND_LINE : ST_OK;
}

void CStCmdLineProcessor::FindLogFileInArguments(const std::wstring& commandLine, const std::wstring& englishWord,
                                                 bool english) {
  const std::wstring logOption = L"-" + Word(IDS_OPTION_LOG);
  // The argument (from index from on) that holds the log option: the name
  // is what follows the word and one character in it, or the next argument.
  auto nameAfter = [&](std::size_t from, std::size_t* index, std::size_t* offset) {
    for (std::size_t i = from; i < tokens_.size(); ++i) {
      const std::size_t pos = tokens_[i].text.find(logOption);
      if (pos == std::wstring::npos) continue;
      const std::size_t inside = pos + logOption.size() + 1;
      if (inside < tokens_[i].text.size()) {
        *index = i;
        *offset = inside;
      } else {
        *index = i + 1;
        *offset = 0;
      }
      return *index < tokens_.size();
    }
    return false;
  };
  std::size_t index = 0, offset = 0;
  if (!nameAfter(0, &index, &offset)) return;
  if (english && offset == 0 && tokens_[index].text == englishWord) {
    std::size_t again = 0, againOffset = 0;
    if (nameAfter(index + 1, &again, &againOffset)) {
      index = again;
      offset = againOffset;
    }
  }
  const std::size_t start = tokens_[index].start + offset;
  const std::size_t end = tokens_[index].start + tokens_[index].text.size();
  logFileStart_ = start;
  logFile_ = commandLine.substr(start, end - start);
}

StStatus CStCmdLineProcessor::UsageText(std::wstring& text, const std::wstring& programName) const {
  CStBaseToResource* resource = config_ ? config_->GetResourceManager() : nullptr;
  if (resource == nullptr) return ST_ERR_RESOURCE;
  std::wstring format;
  const StStatus s = resource->LoadTextW(IDS_USAGE, format);
  if (s != ST_OK) return s;
  std::wstring program = programName;
  if (program.empty() && config_) config_->GetAppFileName(program);
  // The words in the order in which the usage text names them.
  const std::uint32_t order[] = {IDS_OPTION_AUTORESTORE,    IDS_OPTION_NOWAIT,     IDS_OPTION_NOMEDIAMESSAGE,
                                 IDS_OPTION_UNATTENDED,     IDS_OPTION_VERBOSE,    IDS_OPTION_LOG,
                                 IDS_OPTION_LOG,            IDS_OPTION_HELP,       IDS_OPTION_AUTORESTORE,
                                 IDS_OPTION_NOWAIT,         IDS_OPTION_NOMEDIAMESSAGE, IDS_OPTION_UNATTENDED,
                                 IDS_OPTION_AUTORESTORE,    IDS_OPTION_NOWAIT,     IDS_OPTION_NOMEDIAMESSAGE,
                                 IDS_OPTION_VERBOSE,        IDS_OPTION_LOG,        IDS_OPTION_LOG,
                                 IDS_OPTION_HELP};
  std::vector<FormatArg> args{program};
  for (std::uint32_t id : order) args.emplace_back(Word(id));
  text = SafeFormat(format, args);
  return ST_OK;
}
