// kivo-restore in the user's language: under a German, Japanese or Russian
// locale (and with LANGUAGE naming Russian before German over an English
// LANG) no line it prints at run time is left in English, whatever the run
// does: a restore, a refused one, a question declined, --list, several
// players, --player naming none, --all. The check is a table of the
// program's English texts, each of which must not appear.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fat_check.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

ToolResult Emu(const std::string& arguments) { return RunTool(std::string(KIVO_EMU_PATH) + " " + arguments); }

// Pieces of the English texts the console prints (its own lines, results
// and errors, the window's instruction, the drive letters of the simulated
// machine): none of them is the same in another language. Words every
// language shares (serial numbers, paths, "MiB", "USB", --options) are not
// among them.
constexpr const char* kEnglish[] = {
    "players connected",
    "waiting up to",
    "player: mass storage",
    "player: recovery",
    ", serial ",
    ", family ",
    ", capacity ",
    ", firmware ",
    ", device ",
    "blank media",
    "unknown",
    "not a player",
    "The player ",
    "serial number",
    "firmware version",
    "recovery mode",
    "Press Restore",
    "ready to be restored",
    "drive E:",
    "drive G:",
    "drive none",
    " E: (",
    "Everything on it is erased",
    "Nothing was done",
    "moved ",
    " written, ",
    "read back",
    "restored, verified and ejected",
    "the restore was refused",
    "the restore failed",
    "nothing was written",
    "Nothing was written",
    "more than one player",
    "no single usable player",
    "no player connected is",
    "players seen",
    "named above",
    "Connect only",
    "Restore one of them",
    "every player (",
    "players were not restored",
    "restored  ",
    "FAILED",
    " failed: ",
    "result",
    "bytes",
    "error: ",
    "warning: ",
    "Firmware to write",
    "test firmware",
    " left",
};

// The language settings of a row, as a user's shell would have them.
struct Language {
  const char* name;
  const char* environment;
};
constexpr Language kLanguages[] = {
    {"German", "LANG=de_DE.UTF-8"},
    {"Japanese", "LANG=ja_JP.UTF-8"},
    {"Russian", "LANG=ru_RU.UTF-8"},
    {"LANGUAGE first Russian, then German", "LANG=en_US.UTF-8 LANGUAGE=ru:de"},
};

// The runs of a row: what is made, the options and what the run ends with.
struct Case {
  const char* name;
  std::vector<const char*> players;  // kivo-emu create options, one player each
  const char* faults;                // for the first player, or empty
  const char* options;               // besides --emulate for each player
  bool onTerminal;                   // on a terminal (asked, it answers "n")
  int exit;
};
constexpr const char* kErased = "--capacity 16M --state erased --serial KV00AAAA0001";
constexpr const char* kOther = "--capacity 16M --state erased --serial KV00BBBB0002";
constexpr const char* kRecovery = "--capacity 16M --state recovery --serial KV00CCCC0003";
// Large enough that the terminal's bar stays long enough to say the time left.
constexpr const char* kLarge = "--capacity 2T --state erased --serial KV00AAAA0001";
const Case kCases[] = {
    {"a restore", {kErased}, "", "--yes", false, 0},
    {"a restore refused, its volume busy", {kErased}, "--volume-busy", "--yes", false, 5},
    {"a question declined", {kErased}, "", "", true, 5},
    {"a restore on a terminal, its bar", {kLarge}, "", "--yes", true, 0},
    {"--list", {kErased, kRecovery}, "", "--list", false, 0},
    {"several players", {kErased, kRecovery}, "", "--yes", false, 3},
    {"--player naming none", {kErased, kOther}, "", "--player KV00NONE", false, 3},
    {"--all", {kErased, kOther}, "", "--all --yes", false, 0},
};

TEST(ConsoleLanguage, NoEnglishTextIsLeftInTheUsersLanguage) {
  for (const Language& language : kLanguages) {
    for (const Case& run : kCases) {
      SCOPED_TRACE(std::string(language.name) + ": " + run.name);
      TempDir dir;
      std::string emulate;
      for (std::size_t i = 0; i < run.players.size(); ++i) {
        const std::string folder = dir.File("p" + std::to_string(i));
        ASSERT_EQ(Emu("create " + folder + " " + run.players[i]).status, 0);
        emulate += " --emulate " + folder;
      }
      if (*run.faults != '\0') {
        ASSERT_EQ(Emu("fault " + dir.File("p0") + " " + run.faults).status, 0);
      }
      const std::string command = "env -u LC_ALL -u LC_MESSAGES -u LANGUAGE XDG_RUNTIME_DIR=" + dir.Path().string() +
                                  " " + language.environment + " " KIVO_RESTORE_PATH " " + run.options + emulate;
      const ToolResult r = run.onTerminal
                               ? RunTool("printf 'n\\n' | script -qec '" + command + "' /dev/null")
                               : RunTool(command + " </dev/null");
      EXPECT_EQ(r.status, run.exit) << r.output;
      EXPECT_NE(r.output.find("KV00"), std::string::npos) << "the players are named\n" << r.output;
      for (const char* english : kEnglish)
        EXPECT_EQ(r.output.find(english), std::string::npos) << "\"" << english << "\" in\n" << r.output;
    }
  }
}

// What the emulated players' desk says before the restore: the player it
// made in an empty folder, a folder given twice, a player another process
// holds (flock(1) holds its lock while the run tries it).
TEST(ConsoleLanguage, TheEmulatedDesksLinesAreInTheUsersLanguage) {
  struct DeskCase {
    const char* name;
    const char* run;  // %s: the player's folder
    int exit;
    const char* english;
  };
  const DeskCase cases[] = {
      {"a player made", KIVO_RESTORE_PATH " --list --emulate %s", 0, "created an emulated player"},
      {"a folder given twice", KIVO_RESTORE_PATH " --list --emulate %s --emulate %s/", 2, "is given twice"},
      {"a player in use", "flock %s/player.lock " KIVO_RESTORE_PATH " --yes --emulate %s", 5, "is in use by"},
  };
  for (const Language& language : kLanguages) {
    for (const DeskCase& c : cases) {
      SCOPED_TRACE(std::string(language.name) + ": " + c.name);
      TempDir dir;
      const std::string folder = dir.File("p0");
      if (std::string(c.name) != "a player made") {
        ASSERT_EQ(Emu("create " + folder + " " + kErased).status, 0);
      }
      std::string run = c.run;
      for (std::size_t at = run.find("%s"); at != std::string::npos; at = run.find("%s", at + folder.size()))
        run.replace(at, 2, folder);
      const ToolResult r = RunTool("env -u LC_ALL -u LC_MESSAGES -u LANGUAGE XDG_RUNTIME_DIR=" + dir.Path().string() +
                                   " " + language.environment + " " + run + " </dev/null");
      EXPECT_EQ(r.status, c.exit) << r.output;
      EXPECT_NE(r.output.find(folder), std::string::npos) << "the folder is named\n" << r.output;
      EXPECT_EQ(r.output.find(c.english), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("nothing was written"), std::string::npos) << r.output;
    }
  }
}

// The question's answers are the language's letters, and its yes is taken:
// a Russian user answers "д", a Finnish one "k".
TEST(ConsoleLanguage, TheQuestionTakesTheLanguagesYes) {
  struct Answer {
    const char* environment;
    const char* answers;  // as the question shows them
    const char* yes;
  };
  const Answer answers[] = {
      {"LANG=ru_RU.UTF-8", "[д/Н]", "д"},
      {"LANG=fi_FI.UTF-8", "[k/E]", "k"},
      {"LANG=de_DE.UTF-8", "[j/N]", "J"},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.environment);
    TempDir dir;
    const std::string folder = dir.File("p0");
    ASSERT_EQ(Emu("create " + folder + " " + kErased).status, 0);
    const std::string command = "env -u LC_ALL -u LC_MESSAGES -u LANGUAGE XDG_RUNTIME_DIR=" + dir.Path().string() +
                                " " + a.environment + " " KIVO_RESTORE_PATH " --emulate " + folder;
    const ToolResult r = RunTool("printf '" + std::string(a.yes) + "\\n' | script -qec '" + command + "' /dev/null");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(a.answers), std::string::npos) << r.output;
  }
}

}  // namespace
