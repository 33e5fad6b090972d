// kivo-restore --all --wait: which players a look at the machine adds to the
// run (by USB port, by node where no port is known), what a --list --json
// output names, the ports a look leaves alone, and the command line that
// cannot ask about players joining later.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/console/all_players_run.h"
#include "support/fat_check.h"

namespace {

std::string Names(const std::vector<ListedPlayer>& players) {
  std::string names;
  for (const ListedPlayer& p : players) names += (names.empty() ? "" : " ") + p.device;
  return names;
}

TEST(AllPlayersJoin, OnlyPlayersOnAnotherPortJoin) {
  // The run: a disk on 1-1, one that was in recovery mode on 1-3, one whose port is not known.
  const std::vector<AllPlayersChild> run = {{"KT1", "/dev/sda", "1-1", {}},
                                            {"", "/dev/bus/usb/001/004", "1-3", {}},
                                            {"KT9", "/dev/sdf", "", {}}};
  struct Case {
    const char* name;
    std::vector<ListedPlayer> listed;
    const char* joiners;  // their nodes
  };
  const Case cases[] = {
      {"nothing new", {{"mass storage", "KT1", "/dev/sda", "1-1"}}, ""},
      {"a player on a new port", {{"mass storage", "KT2", "/dev/sdb", "1-2"}}, "/dev/sdb"},
      {"one of the run under another node", {{"mass storage", "KT1", "/dev/sdd", "1-1"}}, ""},
      {"the recovery player of the run back as a disk", {{"mass storage", "", "/dev/sdc", "1-3"}}, ""},
      {"a new player on the node a restored one had", {{"mass storage", "KT4", "/dev/sda", "1-4"}}, "/dev/sda"},
      {"a new player in recovery mode", {{"recovery", "", "/dev/bus/usb/001/009", "1-5"}}, "/dev/bus/usb/001/009"},
      {"a look-alike", {{"not a player", "", "/dev/sde", "1-6"}}, ""},
      {"a player without a node", {{"recovery", "", "", "1-7"}}, ""},
      {"no port known: the node of the run's", {{"mass storage", "KT9", "/dev/sdf", ""}}, ""},
      {"no port known: another node", {{"mass storage", "KT8", "/dev/sdg", ""}}, "/dev/sdg"},
      {"listed twice on one port", {{"mass storage", "KT2", "/dev/sdb", "1-2"}, {"mass storage", "KT2", "/dev/sdh", "1-2"}},
       "/dev/sdb"},
      {"two new ones among the known",
       {{"mass storage", "KT1", "/dev/sda", "1-1"}, {"mass storage", "KT2", "/dev/sdb", "1-2"},
        {"recovery", "", "/dev/bus/usb/001/009", "1-5"}},
       "/dev/sdb /dev/bus/usb/001/009"},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(AllPlayersRun::Joiners(c.listed, run)), c.joiners) << c.name;
  // A run of none yet: every player listed joins.
  EXPECT_EQ(Names(AllPlayersRun::Joiners({{"mass storage", "KT1", "/dev/sda", "1-1"}}, {})), "/dev/sda");
}

TEST(AllPlayersJoin, TheListedPlayersAreReadFromTheJsonEvents) {
  const std::string output =
      "{\"event\":\"firmware\",\"version\":\"1.1.5\",\"text\":\"x\"}\n"
      "{\"event\":\"players\",\"count\":2}\n"
      "{\"event\":\"player\",\"mode\":\"mass storage\",\"serial\":\"KT1\",\"family\":129,\"device\":\"/dev/sdb\","
      "\"generic\":\"/dev/sg1\",\"usb\":\"2-1.4\"}\n"
      "{\"event\":\"player\",\"mode\":\"recovery\",\"serial\":null,\"family\":null,\"device\":\"/dev/bus/usb/001/004\","
      "\"generic\":null,\"usb\":null}\n"
      "{\"event\":\"player\",\"mode\":\"not a player\",\"drive\":null,\"device\":null";  // cut short
  const std::vector<ListedPlayer> listed = AllPlayersRun::Listed(output);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].mode, "mass storage");
  EXPECT_EQ(listed[0].serial, "KT1");
  EXPECT_EQ(listed[0].device, "/dev/sdb");
  EXPECT_EQ(listed[0].usb, "2-1.4");
  EXPECT_EQ(listed[1].mode, "recovery");
  EXPECT_EQ(listed[1].serial, "");
  EXPECT_EQ(listed[1].device, "/dev/bus/usb/001/004");
  EXPECT_EQ(listed[1].usb, "");
  EXPECT_EQ(listed[2].mode, "not a player");
  EXPECT_EQ(listed[2].device, "");
  EXPECT_TRUE(AllPlayersRun::Listed("").empty());
}

TEST(AllPlayersJoin, ALookLeavesTheRunsPortsAlone) {
  struct Case {
    const char* value;  // null: not set
    std::set<std::string> ports;
  };
  const Case cases[] = {{nullptr, {}}, {"", {}}, {"1-2", {"1-2"}}, {"1-2,2-1.4,,1-3", {"1-2", "2-1.4", "1-3"}}};
  for (const Case& c : cases) {
    if (c.value == nullptr)
      ::unsetenv(AllPlayersRun::kLeaveOutVariable);
    else
      ::setenv(AllPlayersRun::kLeaveOutVariable, c.value, 1);
    EXPECT_EQ(AllPlayersRun::PortsLeftOut(), c.ports) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(AllPlayersRun::kLeaveOutVariable);
}

// Refused at the command line, before anything is touched, in the user's
// language; with --yes the run goes on (here: to find no emulated player).
TEST(AllPlayersJoin, TheCommandLineNeedsYes) {
  const std::string program = KIVO_RESTORE_PATH;
  const ToolResult english = RunTool(program + " --all --wait 5 --lang en </dev/null");
  EXPECT_EQ(english.status, 2) << english.output;
  EXPECT_NE(english.output.find("--all --wait needs --yes: players that join the run later cannot be asked"),
            std::string::npos)
      << english.output;
  const ToolResult german = RunTool(program + " --all --wait 5 --lang de </dev/null");
  EXPECT_EQ(german.status, 2) << german.output;
  EXPECT_NE(german.output.find("--all --wait braucht --yes"), std::string::npos) << german.output;
}

}  // namespace
