// kivo-restore's help and usage errors as a user of another language sees
// them: in German, Japanese and Russian (chosen by LANG, or by LANGUAGE)
// none of the English texts is left; every help line fits a terminal of 80
// columns; a usage error is one line and a pointer to --help; a help that
// cannot be written fails.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fat_check.h"
#include "support/string_table.h"

namespace {


std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// kivo-restore run with exactly these language settings (the others unset).
ToolResult RestoreIn(const std::string& environment, const std::string& arguments) {
  return RunTool("env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG " + environment + " " KIVO_RESTORE_PATH " " +
                 arguments);
}

// The English texts of the help: option help, the words' help, the exit
// statuses, the headings.
const char* const kEnglishHelp[] = {
    "Usage: kivo-restore",
    "Restores a connected Kivo tumbra player",
    "show this text and exit",
    "print the program's version and exit",
    "use the emulated player kept in DIR",
    "several emulated players are connected at once",
    "write the firmware packages in PATH",
    "a Windows program file that carries them",
    "list the players found",
    "only their identity is read",
    "restore only this one of several players",
    "restore every player connected",
    "restore without asking first",
    "needed without a terminal",
    "when no player is connected, wait up to",
    "write every exchange with the player",
    "print one JSON object per line",
    "print only errors and the result",
    "texts and option words in LANG",
    "the simulated machine runs Windows 98",
    "The program's option words begin",
    "current language or in English",
    "start the restore at once",
    "do not wait for the user at the end",
    "no message box for a blank player",
    "more messages",
    "write a run log to the file",
    "write the run log in English",
    "format the data drive as FAT16",
    "Exit status",
    "the player was restored, verified and ejected",
    "the summary names each failed",
    "the restore failed (the text names the step)",
    "the text names the archive",
    "the command line is wrong",
    "nothing was touched",
    "no player is connected (within",
    "another instance of the program is running",
    "the restore was refused before anything was written",
    "test firmware for a real player",
    "interrupted by Ctrl-C",
};

// The English texts of the usage errors and the line after them.
const char* const kEnglishErrors[] = {
    "unknown or ambiguous option", "needs a value", "unexpected argument", "needs a number of seconds",
    "shows every player", "does not go with", "is given twice", "needs 4.10 (Windows 98)",
    "unknown language for", "Try '", "for more information",
};

struct Setting {
  const char* environment;
  const char* language;  // the language it must choose
};
const Setting kSettings[] = {
    {"LANG=de_DE.UTF-8", "de"},
    {"LANG=ja_JP.UTF-8", "ja"},
    {"LANG=ru_RU.UTF-8", "ru"},
    // The first entry of LANGUAGE the program has texts for, before LANG.
    {"LANG=en_US.UTF-8 LANGUAGE=ru:de", "ru"},
    {"LC_MESSAGES=de_DE.UTF-8 LANGUAGE=pt_BR:de:ru", "de"},
};

// Command lines that are wrong, and what the one line names.
struct Wrong {
  const char* arguments;
  const char* names;  // typed, so in every language's line
};
const Wrong kWrong[] = {
    {"--bogus", "--bogus"},
    {"--list stray", "stray"},
    {"--wait 10s", "10s"},
    {"--list --all", "--all"},
    {"--player a --player b", "--player"},
    {"--lang xx", "xx"},
    {"--emulate", "--emulate"},
    {"--emulate dir --windows 5.1", "--windows"},
};

}  // namespace

// German, Japanese and Russian users (by LANG, or by LANGUAGE) get the
// help and the usage errors in their language: not one of the English texts
// is in them, the first line is the language's own, and a usage error is
// one line naming the problem, then the pointer to --help, and exit 2.
TEST(ConsoleHelp, HelpAndUsageErrorsHoldNoEnglishText) {
  // The table holds what English users read: each text is there in English.
  const ToolResult english = RestoreIn("LC_ALL=C", "--help");
  ASSERT_EQ(english.status, 0) << english.output;
  for (const char* text : kEnglishHelp) EXPECT_NE(english.output.find(text), std::string::npos) << text;
  std::string englishErrors;
  for (const Wrong& w : kWrong) englishErrors += RestoreIn("LC_ALL=C", w.arguments).output;
  for (const char* text : kEnglishErrors) EXPECT_NE(englishErrors.find(text), std::string::npos) << text;

  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.environment);
    std::string usage = TableText(s.language, 1100);
    ASSERT_NE(usage.find("%s"), std::string::npos);
    usage.replace(usage.find("%s"), 2, "kivo-restore");
    const ToolResult help = RestoreIn(s.environment, "--help");
    ASSERT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(Lines(help.output).at(0), usage);
    for (const char* text : kEnglishHelp) EXPECT_EQ(help.output.find(text), std::string::npos) << text;
    std::string tryHelp = TableText(s.language, 1140);
    tryHelp.replace(tryHelp.find("%s"), 2, "kivo-restore");
    for (const Wrong& w : kWrong) {
      SCOPED_TRACE(w.arguments);
      const ToolResult r = RestoreIn(s.environment, w.arguments);
      EXPECT_EQ(r.status, 2) << r.output;
      const std::vector<std::string> lines = Lines(r.output);
      ASSERT_EQ(lines.size(), 2u) << r.output;
      EXPECT_EQ(lines[0].rfind("kivo-restore: ", 0), 0u) << r.output;
      EXPECT_NE(lines[0].find(w.names), std::string::npos) << r.output;
      EXPECT_EQ(lines[1], tryHelp);
      for (const char* text : kEnglishErrors) EXPECT_EQ(r.output.find(text), std::string::npos) << text;
    }
  }
}

// As in gettext, LANGUAGE counts only when the locale is not C: under
// LC_ALL=C (or with no locale set) the texts are English, and --lang comes
// before LANGUAGE.
TEST(ConsoleHelp, LanguageIsPassedOverUnderTheCLocaleAndAfterLang) {
  struct Case {
    const char* environment;
    const char* arguments;
    const char* language;
  };
  const Case cases[] = {
      {"LC_ALL=C LANG=de_DE.UTF-8 LANGUAGE=ru:de", "--help", "en"},
      {"LANG=POSIX LANGUAGE=ru", "--help", "en"},
      {"LANGUAGE=ja", "--help", "en"},
      {"LANG=de_DE.UTF-8 LANGUAGE=ru:de", "--lang ja --help", "ja"},
      {"LANG=de_DE.UTF-8 LANGUAGE=ru:de", "--lang=en --bogus", "en"},
      {"LANG=de_DE.UTF-8 LANGUAGE=C:ru", "--help", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.environment) + " " + c.arguments);
    const ToolResult r = RestoreIn(c.environment, c.arguments);
    const int id = std::string(c.arguments).find("--help") != std::string::npos ? 1100 : 1140;
    std::string first = TableText(c.language, id);
    first = first.substr(0, first.find("%s"));
    EXPECT_NE(r.output.find(first), std::string::npos) << r.output;
  }
}

// Every line of --help fits a terminal of 80 columns in every language (a
// character of the wide scripts takes two, as wcwidth counts them).
TEST(ConsoleHelp, EveryHelpLineFitsEightyColumnsInEveryLanguage) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (const char* language : {"da", "de", "en", "es", "fi", "fr", "it", "ja", "ko", "nb", "nl", "ru", "sv",
                               "zh_CN", "zh_TW"}) {
    SCOPED_TRACE(language);
    const ToolResult r = RestoreIn("LC_ALL=C", std::string("--lang=") + language + " --help");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> lines = Lines(r.output);
    EXPECT_GE(lines.size(), 40u) << r.output;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find('\t'), std::string::npos) << line;
      std::wstring wide(line.size() + 1, L'\0');
      const std::size_t n = std::mbstowcs(wide.data(), line.c_str(), wide.size());
      ASSERT_NE(n, static_cast<std::size_t>(-1)) << line;
      const int columns = ::wcswidth(wide.c_str(), n);
      EXPECT_GE(columns, 0) << line;
      EXPECT_LE(columns, 80) << line;
    }
  }
}

// A help or version that cannot be written (a full disk) is no success: exit
// status 1, and on standard error why, in the user's language.
TEST(ConsoleHelp, AHelpThatCannotBeWrittenFails) {
  for (const char* language : {"en", "de", "ja"}) {
    std::string says = TableText(language, 1122);
    says = says.substr(0, says.find("%s"));
    for (const char* option : {"--help", "-V"}) {
      SCOPED_TRACE(std::string(language) + " " + option);
      // Standard error to the result, standard output to the full device.
      const ToolResult r = RunTool(std::string("(LC_ALL=C " KIVO_RESTORE_PATH " --lang ") + language + " " + option +
                                   " 2>&1 >/dev/full)");
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
    }
  }
}
