// kivo-restore's command line beyond what a run shows: the --wait value, the
// --record file and what comes before a restore in every kind of run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/restore_options.h"
#include "support/string_table.h"

namespace {

// A usage error in English, as the program shows it: its text from the
// English table the libraries are built from, each %s filled in turn.
std::string English(const UsageError& error) {
  if (error.empty()) return "";
  std::string text = TableText("en", static_cast<int>(error.id));
  if (text.empty()) return "text " + std::to_string(error.id) + " is missing";
  std::size_t from = 0;
  for (const std::string& value : error.values) {
    const std::size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    from = at + value.size();
  }
  return text;
}

TEST(RestoreOptions, WaitTakesWholeSecondsWithinADay) {
  struct Case {
    std::vector<std::string> arguments;
    bool ok;
    std::uint32_t seconds;
  };
  const Case cases[] = {
      {{"--wait", "30"}, true, 30},
      {{"--wait=0"}, true, 0},
      {{"-wait", "86400"}, true, 86400},
      {{"--wait", "86401"}, false, 0},
      {{"--wait", "99999999999"}, false, 0},
      {{"--wait", "-5"}, false, 0},
      {{"--wait", "1.5"}, false, 0},
      {{"--wait", "10s"}, false, 0},
      {{"--wait", ""}, false, 0},
      {{"--wait"}, false, 0},
  };
  for (const Case& c : cases) {
    const RestoreOptions o = ParseRestoreOptions(c.arguments, RestoreOptionWords{});
    const std::string shown = c.arguments.size() > 1 ? c.arguments[1] : c.arguments[0];
    EXPECT_EQ(o.error.empty(), c.ok) << shown << ": " << English(o.error);
    if (c.ok) {
      EXPECT_TRUE(o.waitGiven) << shown;
      EXPECT_EQ(o.waitSeconds, c.seconds) << shown;
    }
  }
  EXPECT_FALSE(ParseRestoreOptions({"--list"}, RestoreOptionWords{}).waitGiven);
}

TEST(RestoreOptions, RecordTakesOneTraceFileAndOnlyForRealPlayers) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;  // empty: parsed
  };
  const Case cases[] = {
      {{"--record", "run.trace"}, ""},
      {{"--record=my trace.txt", "--list"}, ""},
      {{"-record", "run.trace", "--yes"}, ""},
      {{"--record", ""}, "--record needs the name of the trace file to write"},
      {{"--record"}, "option '--record' needs a value"},
      {{"--record", "a", "--record", "b"}, "--record is given twice"},
      {{"--record", "a", "--emulate", "dir"}, "--record writes what real players answer; it does not go with --emulate"},
  };
  for (const Case& c : cases) {
    const RestoreOptions o = ParseRestoreOptions(c.arguments, RestoreOptionWords{});
    EXPECT_EQ(English(o.error), c.error) << c.arguments[0];
    if (*c.error == 0) {
      EXPECT_TRUE(o.recordGiven);
      EXPECT_EQ(o.record, c.arguments[0].find('=') != std::string::npos ? "my trace.txt" : c.arguments[1]);
    }
  }
  EXPECT_FALSE(ParseRestoreOptions({"--list"}, RestoreOptionWords{}).recordGiven);
}

// Nobody asked means no restore on the real machine; the emulated player
// goes ahead as before (scripts and tests rely on it).
// --emulate once per emulated player, in order; --player once, with a value,
// and not with --list (which shows every player).
TEST(RestoreOptions, EmulateOncePerPlayerAndPlayerOnce) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {{"--emulate", "a", "--emulate=b", "--player", "KV0001"}, ""},
      {{"--player=/dev/sdb", "--yes"}, ""},
      {{"--player", ""}, "--player needs a serial number, a device node or the word recovery"},
      {{"--player"}, "option '--player' needs a value"},
      {{"--player", "a", "--player", "b"}, "--player is given twice"},
      {{"--player", "recovery", "--list"}, "--list shows every player; it does not go with --player"},
      {{"--all", "--emulate", "a", "--emulate", "b", "--yes"}, ""},
      {{"--all", "--player", "KV0001"}, "--all restores every player; it does not go with --player"},
      {{"--list", "--all"}, "--list shows every player; it does not go with --all"},
      {{"--all", "--record", "trace"}, "--record traces one restore; it does not go with --all"},
  };
  for (const Case& c : cases) {
    const RestoreOptions o = ParseRestoreOptions(c.arguments, RestoreOptionWords{});
    EXPECT_EQ(English(o.error), c.error) << c.arguments[0];
  }
  const RestoreOptions two = ParseRestoreOptions(cases[0].arguments, RestoreOptionWords{});
  EXPECT_EQ(two.emulates, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(two.emulate, "a");
  EXPECT_TRUE(two.playerGiven);
  EXPECT_EQ(two.player, "KV0001");
  EXPECT_FALSE(two.all);
  EXPECT_TRUE(ParseRestoreOptions({"--all"}, RestoreOptionWords{}).all);
}

TEST(RestoreOptions, ARestoreNobodyCanBeAskedInNeedsYesOnTheRealMachine) {
  struct Case {
    bool automatic, json, terminal, emulated;
    Confirmation expected;
  };
  const Case cases[] = {
      {true, false, false, false, Confirmation::kGoAhead},  // --yes
      {true, true, true, false, Confirmation::kGoAhead},
      {false, false, true, false, Confirmation::kAsk},      // a terminal: asked
      {false, false, true, true, Confirmation::kAsk},
      {false, false, false, false, Confirmation::kRefuse},  // no terminal
      {false, true, true, false, Confirmation::kRefuse},    // JSON is for scripts
      {false, false, false, true, Confirmation::kGoAhead},  // --emulate without a terminal
      {false, true, true, true, Confirmation::kGoAhead},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecideConfirmation(c.automatic, c.json, c.terminal, c.emulated), c.expected)
        << c.automatic << c.json << c.terminal << c.emulated;
}

// --all --wait: players that join later were never named to the user, so
// the run goes ahead only with --yes, whatever else is given; refused at the
// command line, before anything is touched, with the text of its own.
TEST(RestoreOptions, AllWithWaitNeedsYes) {
  struct Case {
    std::vector<std::string> arguments;
    bool refused;
  };
  const Case cases[] = {
      {{"--all", "--wait", "30"}, true},
      {{"--wait=5", "--all"}, true},
      {{"--all", "--wait", "30", "--json"}, true},
      {{"--all", "--wait", "0", "--emulate", "p"}, true},
      {{"--all", "--wait", "30", "--yes"}, false},
      {{"--yes", "--json", "--all", "--wait", "30"}, false},
      {{"--all"}, false},
      {{"--wait", "30"}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    const RestoreOptions o = ParseRestoreOptions(c.arguments, RestoreOptionWords{});
    EXPECT_EQ(!o.error.empty(), c.refused) << shown << English(o.error);
    if (c.refused) {
      EXPECT_NE(English(o.error).find("--all --wait needs --yes"), std::string::npos) << English(o.error);
    }
  }
  // Another fault of the command line is said first, in its own words.
  const RestoreOptions wrong = ParseRestoreOptions({"--all", "--wait", "x"}, RestoreOptionWords{});
  EXPECT_NE(English(wrong.error).find("--wait needs a number"), std::string::npos) << English(wrong.error);
}

}  // namespace

namespace {

// The help asked for with the program's own word (English, the current
// language's, in any case) and not with -h or --help: the window shows its
// usage box for the word only.
TEST(RestoreOptions, TheHelpWordIsToldFromTheLinuxHelp) {
  RestoreOptionWords words;
  words.current = {{206, "hilfe"}, {198, "protokoll"}};
  words.english = {{206, "help"}, {198, "log"}};
  struct Case {
    std::vector<std::string> arguments;
    bool word;
  };
  const Case cases[] = {
      {{"-h"}, false},     {{"--help"}, false}, {{"--he"}, false},
      {{"-help"}, true},   {{"-HELP"}, true},   {{"-hilfe"}, true},
      {{"-Hilfe"}, true},  {{"/hilfe"}, false},
  };
  for (const Case& c : cases) {
    const RestoreOptions o = ParseRestoreOptions(c.arguments, words);
    if (c.arguments[0][0] == '/') {
      EXPECT_FALSE(o.error.empty()) << c.arguments[0];
      continue;
    }
    EXPECT_TRUE(o.error.empty()) << c.arguments[0] << ": " << English(o.error);
    EXPECT_TRUE(o.help) << c.arguments[0];
    EXPECT_EQ(o.helpWord, c.word) << c.arguments[0];
  }
}

}  // namespace
