#include "app/console/console_help.h"

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <vector>

#include "app/safe_format.h"
#include "core/string_ids.h"
#include "platform/text.h"

namespace {

constexpr const char* kProgram = "kivo-restore";
// Where every option's help begins, as in GNU programs' help.
constexpr std::size_t kHelpColumn = 23;
// Where the exit statuses' texts begin ("  130  ").
constexpr std::size_t kExitColumn = 7;

std::string Formatted(OptionTexts& texts, std::uint32_t id, const std::vector<std::string>& values) {
  std::vector<FormatArg> args;
  for (const std::string& v : values) args.emplace_back(plat::Utf8ToWide(v));
  return plat::WideToUtf8(SafeFormat(plat::Utf8ToWide(texts.Text(id)), args));
}

// option (untranslated: "-h, --help", or an option word of the language)
// and its help text, the text from kHelpColumn on; an option too wide for
// that column stands on a line of its own.
std::string OptionLines(const std::string& option, const std::string& text) {
  const std::string head = "  " + option;
  const std::size_t width = TerminalColumns(head);
  if (width + 1 > kHelpColumn) return head + "\n" + WrappedUsageText(plat::Utf8ToWide(text), std::string(kHelpColumn, ' '));
  return WrappedUsageText(plat::Utf8ToWide(text), head + std::string(kHelpColumn - width, ' '));
}

// The program's option words and their help, from the usage text of the
// command-line processor (its window's usage box): after its first, blank
// line, one "-word\thelp" per line. Its first line, the words' synopsis,
// is left out: the console's own usage line stands for it.
std::string WordLines(const std::string& usage) {
  std::istringstream in(usage);
  std::string line, out;
  bool words = false;
  while (std::getline(in, line)) {
    if (line.empty()) {
      words = true;
      continue;
    }
    if (!words) continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos)
      out += WrappedUsageText(plat::Utf8ToWide(line), std::string(kHelpColumn, ' '));
    else
      out += OptionLines(line.substr(0, tab), line.substr(tab + 1));
  }
  return out;
}

}  // namespace

std::string ConsoleHelp(OptionTexts& texts) {
  std::string help = Formatted(texts, IDS_HELP_USAGE, {kProgram}) + "\n";
  help += WrappedUsageText(plat::Utf8ToWide(texts.Text(IDS_HELP_PURPOSE)), "") + "\n";
  struct Option {
    const char* names;
    std::uint32_t id;
    std::vector<std::string> values;
  };
  const Option options[] = {
      {"-h, --help", IDS_HELP_OPTION_HELP, {}},
      {"-V, --version", IDS_HELP_OPTION_VERSION, {}},
      {"    --emulate DIR", IDS_HELP_OPTION_EMULATE, {}},
      {"    --firmware PATH", IDS_HELP_OPTION_FIRMWARE, {}},
      {"    --list", IDS_HELP_OPTION_LIST, {}},
      {"    --player P", IDS_OPTION_PLAYER_HELP, {}},
      {"    --all", IDS_OPTION_ALL_HELP, {}},
      {"    --yes", IDS_HELP_OPTION_YES, {}},
      {"    --wait SECONDS", IDS_HELP_OPTION_WAIT, {std::to_string(kMaxWaitSeconds)}},
      {"    --record FILE", IDS_OPTION_RECORD_HELP, {}},
      {"    --json", IDS_HELP_OPTION_JSON, {}},
      {"    --quiet", IDS_HELP_OPTION_QUIET, {}},
      {"    --lang LANG", IDS_HELP_OPTION_LANG, {KnownLanguages()}},
      {"    --windows V", IDS_HELP_OPTION_WINDOWS, {}},
  };
  for (const Option& o : options) help += OptionLines(o.names, Formatted(texts, o.id, o.values));
  help += "\n" + WrappedUsageText(plat::Utf8ToWide(texts.Text(IDS_HELP_WORDS)), "");
  help += WordLines(texts.Usage(plat::Utf8ToWide(kProgram)));
  help += "\n" + texts.Text(IDS_HELP_EXIT_STATUS) + "\n";
  const std::pair<const char*, std::uint32_t> statuses[] = {
      {"0", IDS_HELP_EXIT_RESTORED},        {"1", IDS_HELP_EXIT_FAILED},
      {"2", IDS_HELP_EXIT_USAGE},           {"3", IDS_HELP_EXIT_NO_SINGLE_PLAYER},
      {"4", IDS_HELP_EXIT_ALREADY_RUNNING}, {"5", IDS_HELP_EXIT_REFUSED},
      {"130", IDS_HELP_EXIT_INTERRUPTED},
  };
  for (const auto& [status, id] : statuses) {
    std::string column = std::string("  ") + status;
    column += std::string(kExitColumn - column.size(), ' ');
    help += WrappedUsageText(plat::Utf8ToWide(texts.Text(id)), column);
  }
  return help;
}

std::string UsageErrorLines(OptionTexts& texts, const UsageError& error) {
  return std::string(kProgram) + ": " + texts.UsageErrorText(error) + "\n" +
         Formatted(texts, IDS_USAGE_TRY_HELP, {kProgram}) + "\n";
}

bool WriteAll(std::FILE* out, const std::string& text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fflush(out) == 0 && written && std::ferror(out) == 0;
}
