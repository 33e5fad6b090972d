#include "app/restore_options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/string_ids.h"
#include "platform/text.h"

namespace {

// The codes getopt_long_only returns for the long options; the program's
// option words get kWordBase + their index in the table.
enum : int {
  kEmulate = 1000,
  kList,
  kAll,
  kYes,
  kJson,
  kQuiet,
  kLang,
  kWindows,
  kWait,
  kFirmware,
  kRecord,
  kPlayer,
  kWordBase = 2000,
};

// The words that are more than a flag; the literal "fat16" has the id 0.
constexpr std::uint32_t kLogWord = IDS_OPTION_LOG;
constexpr std::uint32_t kEnglishWord = IDS_OPTION_ENGLISH;
constexpr std::uint32_t kHelpWord = IDS_OPTION_HELP;

constexpr std::array<const char*, 15> kLanguages = {"da", "de", "en", "es", "fi", "fr", "it", "ja",
                                                    "ko", "nb", "nl", "ru", "sv", "zh_CN", "zh_TW"};

// getopt keeps its state in globals: one parse at a time, from its start.
class GetoptRun {
 public:
  explicit GetoptRun(const std::vector<std::string>& arguments) : storage_(arguments) {
    storage_.insert(storage_.begin(), "kivo-restore");
    for (std::string& a : storage_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    optind = 0;  // glibc: a full reset
    opterr = 0;  // the messages are ours
  }
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return argv_.data(); }
  const std::string& At(int index) const { return storage_[static_cast<std::size_t>(index)]; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
};

struct Table {
  std::vector<option> options;
  std::vector<std::string> names;  // kept alive for the options' name pointers
  std::vector<std::uint32_t> wordIds;  // per kWordBase index
};

Table MakeTable(const RestoreOptionWords* words) {
  Table t;
  struct Linux {
    const char* name;
    int hasArg;
    int code;
  };
  const Linux linux[] = {{"help", no_argument, 'h'},        {"version", no_argument, 'V'},
                         {"emulate", required_argument, kEmulate}, {"list", no_argument, kList},
                         {"all", no_argument, kAll},
                         {"yes", no_argument, kYes},          {"json", no_argument, kJson},
                         {"quiet", no_argument, kQuiet},      {"lang", required_argument, kLang},
                         {"windows", required_argument, kWindows}, {"wait", required_argument, kWait},
                         {"firmware", required_argument, kFirmware}, {"record", required_argument, kRecord},
                         {"player", required_argument, kPlayer}};
  std::vector<std::pair<std::string, int>> entries;  // name, code
  std::vector<int> hasArg;
  for (const Linux& l : linux) {
    entries.emplace_back(l.name, l.code);
    hasArg.push_back(l.hasArg);
  }
  if (words != nullptr) {
    entries.emplace_back("fat16", kWordBase);
    hasArg.push_back(no_argument);
    t.wordIds.push_back(0);
    for (const auto* list : {&words->current, &words->english}) {
      for (const RestoreOptionWord& w : *list) {
        // The English word is no option of its own: it follows the log file.
        if (w.word.empty() || w.id == kEnglishWord) continue;
        const bool taken = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == w.word; });
        if (taken) continue;  // "help" and "log" in several languages, or a Linux option's name
        entries.emplace_back(w.word, kWordBase + static_cast<int>(t.wordIds.size()));
        hasArg.push_back(w.id == kLogWord ? required_argument : no_argument);
        t.wordIds.push_back(w.id);
      }
    }
  }
  t.names.reserve(entries.size());
  for (const auto& e : entries) t.names.push_back(e.first);
  for (std::size_t i = 0; i < entries.size(); ++i)
    t.options.push_back({t.names[i].c_str(), hasArg[i], nullptr, entries[i].second});
  t.options.push_back({nullptr, 0, nullptr, 0});
  return t;
}

// The option names compare without case ("-FAT16", "-Log"): each argument
// that begins with "-" is lower-cased up to its "=", except a value that
// follows an option taking one (the log file keeps its case).
std::vector<std::string> LowerOptionNames(const std::vector<std::string>& arguments, const Table& table) {
  std::vector<std::string> out;
  bool valueNext = false;
  for (const std::string& a : arguments) {
    if (valueNext || a.size() <= 2 || a[0] != '-') {
      // "-V" and "-h" stay as typed: they are short options.
      out.push_back(a);
      valueNext = false;
      continue;
    }
    const std::size_t equals = a.find('=');
    std::string lowered = LowerUtf8(a.substr(0, equals));
    const std::string name = lowered.substr(lowered.compare(0, 2, "--") == 0 ? 2 : 1);
    if (equals == std::string::npos) {
      for (const option& o : table.options) {
        if (o.name != nullptr && o.has_arg == required_argument && name == o.name) valueNext = true;
      }
    }
    if (equals != std::string::npos) lowered += a.substr(equals);
    out.push_back(lowered);
  }
  return out;
}

std::string WordOf(const std::vector<RestoreOptionWord>& words, std::uint32_t id) {
  for (const RestoreOptionWord& w : words) {
    if (w.id == id) return w.word;
  }
  return "";
}

}  // namespace

Confirmation DecideConfirmation(bool automatic, bool json, bool terminal, bool emulated) {
  if (automatic) return Confirmation::kGoAhead;
  if (terminal && !json) return Confirmation::kAsk;
  return emulated ? Confirmation::kGoAhead : Confirmation::kRefuse;
}

bool ParseWaitSeconds(const std::string& text, std::uint32_t* seconds) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long value = std::stoul(text);
  if (value > kMaxWaitSeconds) return false;
  *seconds = static_cast<std::uint32_t>(value);
  return true;
}

std::string LowerUtf8(const std::string& text) {
  return plat::WideToUtf8(plat::UnicodeLower(plat::Utf8ToWide(text)));
}

bool IsKnownLanguage(const std::string& lang) {
  for (const char* known : kLanguages) {
    const std::string k = known;
    if (lang.compare(0, k.size(), k) != 0) continue;
    if (lang.size() == k.size()) return true;
    const char next = lang[k.size()];
    // "de_AT.UTF-8"; but "zh" alone is no language of ours, and "zh_HK" is Chinese.
    if (next == '_' || next == '.' || next == '@') return true;
  }
  return lang == "zh" || lang.compare(0, 3, "zh_") == 0 || lang == "C" || lang == "POSIX";
}

std::string KnownLanguages() {
  std::string list;
  for (const char* known : kLanguages) list += (list.empty() ? "" : " ") + std::string(known);
  return list;
}

std::string FindLangOption(const std::vector<std::string>& arguments) {
  const Table table = MakeTable(nullptr);
  GetoptRun run(LowerOptionNames(arguments, table));
  std::string lang;
  // Everything but --lang is looked at again in the full parse.
  for (;;) {
    const int c = ::getopt_long_only(run.argc(), run.argv(), "-:hV", table.options.data(), nullptr);
    if (c == -1) break;
    if (c == kLang && optarg != nullptr) lang = optarg;
  }
  return lang;
}

RestoreOptions ParseRestoreOptions(const std::vector<std::string>& arguments, const RestoreOptionWords& words) {
  RestoreOptions o;
  const Table table = MakeTable(&words);
  GetoptRun run(LowerOptionNames(arguments, table));
  const std::string englishCurrent = WordOf(words.current, kEnglishWord);
  const std::string englishEnglish = WordOf(words.english, kEnglishWord);
  std::vector<std::uint32_t> given;  // the option words, in order
  std::string logFile;
  bool english = false;
  // The first fault found is the one named.
  auto fail = [&o](std::uint32_t id, std::vector<std::string> values = {}) {
    if (o.error.empty()) o.error = {id, std::move(values)};
  };
  for (;;) {
    const int at = std::max(optind, 1);  // the argument being looked at
    const int c = ::getopt_long_only(run.argc(), run.argv(), "-:hV", table.options.data(), nullptr);
    if (c == -1) break;
    const std::string current = at < run.argc() ? run.At(at) : std::string();
    switch (c) {
      case 'h':
        o.help = true;
        // "-help" is the program's own English word as well as the long
        // option's single-dash form: the window shows its box for it.
        if (current.size() > 2 && current[0] == '-' && current[1] != '-') o.helpWord = true;
        break;
      case 'V': o.version = true; break;
      case kEmulate:
        o.emulateGiven = true;
        if (o.emulates.empty()) o.emulate = optarg;
        o.emulates.push_back(optarg);
        if (o.emulates.back().empty()) fail(IDS_USAGE_EMULATE_NEEDS_FOLDER);
        break;
      case kPlayer:
        if (o.playerGiven) fail(IDS_USAGE_GIVEN_TWICE, {"--player"});
        o.playerGiven = true;
        o.player = optarg;
        if (o.player.empty()) fail(IDS_USAGE_PLAYER_NEEDS_VALUE);
        break;
      case kFirmware:
        if (o.firmwareGiven) fail(IDS_USAGE_GIVEN_TWICE, {"--firmware"});
        o.firmwareGiven = true;
        o.firmware = optarg;
        if (o.firmware.empty()) fail(IDS_USAGE_FIRMWARE_NEEDS_PATH);
        break;
      case kRecord:
        if (o.recordGiven) fail(IDS_USAGE_GIVEN_TWICE, {"--record"});
        o.recordGiven = true;
        o.record = optarg;
        if (o.record.empty()) fail(IDS_USAGE_RECORD_NEEDS_FILE);
        break;
      case kList: o.list = true; break;
      case kAll: o.all = true; break;
      case kYes: o.yes = true; break;
      case kJson: o.json = true; break;
      case kQuiet: o.quiet = true; break;
      case kLang:
        o.lang = optarg;
        if (!IsKnownLanguage(o.lang)) fail(IDS_USAGE_UNKNOWN_LANGUAGE, {o.lang});
        break;
      case kWindows: o.windowsVersion = optarg; break;
      case kWait:
        o.waitGiven = true;
        if (!ParseWaitSeconds(optarg, &o.waitSeconds))
          fail(IDS_USAGE_WAIT_SECONDS, {std::to_string(kMaxWaitSeconds), optarg});
        break;
      case 1: {
        // A word that is no option: only the English word, after the log file.
        const std::string word = LowerUtf8(optarg);
        if (o.logRequested && !english && !word.empty() && (word == englishCurrent || word == englishEnglish))
          english = true;
        else
          fail(IDS_USAGE_UNEXPECTED_ARGUMENT, {optarg});
        break;
      }
      case ':': fail(IDS_USAGE_NEEDS_VALUE, {current}); break;
      case '?': fail(IDS_USAGE_UNKNOWN_OPTION, {current}); break;
      default: {
        const std::uint32_t id = table.wordIds[static_cast<std::size_t>(c - kWordBase)];
        if (id == kHelpWord) {
          o.help = true;  // the help word of the language: the same usage as --help
          o.helpWord = true;
        } else if (id == kLogWord) {
          if (o.logRequested) {
            fail(IDS_USAGE_LOG_TWICE);
            break;
          }
          o.logRequested = true;
          logFile = optarg != nullptr ? optarg : "";
          if (logFile.empty()) fail(IDS_USAGE_LOG_NEEDS_FILE);
        } else if (std::find(given.begin(), given.end(), id) == given.end()) {
          given.push_back(id);
        }
        break;
      }
    }
  }
  // What follows "--" is no option, and nothing here takes operands.
  for (int i = optind; i < run.argc(); ++i) fail(IDS_USAGE_UNEXPECTED_ARGUMENT, {run.At(i)});
  // The emulated player's exchanges never reach the machine's disks.
  if (o.playerGiven && o.list) fail(IDS_USAGE_LIST_WITH, {"--player"});
  if (o.all && o.playerGiven) fail(IDS_USAGE_ALL_WITH_PLAYER);
  if (o.all && o.list) fail(IDS_USAGE_LIST_WITH, {"--all"});
  // Each player of --all is restored by a process of its own: one trace
  // file cannot take them all.
  if (o.all && o.recordGiven) fail(IDS_USAGE_RECORD_WITH_ALL);
  if (o.recordGiven && o.emulateGiven) fail(IDS_USAGE_RECORD_WITH_EMULATE);
  if (o.help || o.version || !o.error.empty()) return o;

  // The processor's words: its own language's.
  for (std::uint32_t id : given) {
    const std::string w = id == 0 ? std::string("fat16") : WordOf(words.current, id);
    o.words.push_back("-" + (w.empty() ? WordOf(words.english, id) : w));
  }
  if (o.logRequested) {
    const std::string w = WordOf(words.current, kLogWord);
    o.words.push_back("-" + (w.empty() ? WordOf(words.english, kLogWord) : w));
    o.words.push_back(logFile);
    if (english) o.words.push_back(englishCurrent.empty() ? englishEnglish : englishCurrent);
  }
  return o;
}
