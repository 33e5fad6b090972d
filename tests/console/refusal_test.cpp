// What kivo-restore decides before it writes: a refusal decided before the
// first erase exits 5, says that nothing was written, and leaves every file
// of the emulated player as it was; an identity query that fails is asked
// again, and an identity that stays incomplete is never written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/fat_check.h"
#include "support/player_snapshot.h"
#include "support/temp_dir.h"

namespace {

ToolResult Emu(const std::string& arguments) { return RunTool(std::string(KIVO_EMU_PATH) + " " + arguments); }

}  // namespace

TEST(Refusal, DecidedBeforeTheFirstEraseExitsFiveAndWritesNothing) {
  struct Case {
    const char* name;
    const char* create;   // kivo-emu create options
    bool restoreFirst;    // a restore before, so that the player holds today's drives
    const char* faults;   // kivo-emu fault options, or empty
    const char* options;  // of the refused run
    const char* says;     // in its output
  };
  const Case cases[] = {
      {"busy volume", "--capacity 16M", false, "--volume-busy", "", "could not be locked"},
      // Just over 2 GiB: only the allocation's real rounding shows that the
      // data drive will not take FAT16.
      {"FAT16 on a data drive just over its limit", "--capacity 2151700000", true, "", "-fat16",
       "The FAT16 option works only"},
      {"a player whose GUID is zero", "--capacity 16M --guid 0000000000000000", false, "", "",
       "identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string env = "XDG_RUNTIME_DIR=" + dir.Path().string() + " ";
    const std::string player = dir.File("player");
    ASSERT_EQ(Emu("create " + player + " " + c.create).status, 0);
    if (c.restoreFirst) {
      ASSERT_EQ(RunTool(env + "LC_ALL=C " KIVO_RESTORE_PATH " --quiet --yes --emulate " + player).status, 0);
    }
    if (*c.faults != '\0') {
      ASSERT_EQ(Emu("fault " + player + " " + c.faults).status, 0);
    }
    const std::string before = PlayerMedia(player);
    const ToolResult r =
        RunTool(env + "LC_ALL=C " KIVO_RESTORE_PATH " --yes --json --emulate " + player + " " + c.options);
    EXPECT_EQ(r.status, 5) << r.output;
    const std::size_t result = r.output.find("{\"event\":\"result\",\"exit\":5,");
    ASSERT_NE(result, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("nothing was written to the player", result), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(PlayerMedia(player), before);
  }
}

// Each of the first commands of a run fails once, in turn (the identity
// queries among them: the GUID, the serial number, the identity numbers):
// a run that restores the player has asked again, and its identity drive
// holds the player's own identity, never zeros.
TEST(Refusal, AnIdentityQueryThatFailsIsAskedAgain) {
  int restored = 0;
  for (int command = 1; command <= 60; ++command) {
    SCOPED_TRACE(command);
    TempDir dir;
    const std::string player = dir.File("player");
    ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
    {
      std::FILE* state = std::fopen((player + "/player.txt").c_str(), "a");
      ASSERT_NE(state, nullptr);
      std::fprintf(state, "fault.fail-at-command = %d\n", command);
      std::fclose(state);
    }
    const ToolResult r = RunTool("XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C " KIVO_RESTORE_PATH
                                 " --quiet --yes --emulate " + player);
    if (r.status != 0) continue;
    ++restored;
    // The identity drive: the GUID and its ninth byte, then (at 4096) the
    // three identity numbers, three bytes each, least significant first.
    const std::string block = ReadWholeFile(player + "/drive-08.bin");
    ASSERT_GE(block.size(), 4105u);
    EXPECT_EQ(block.substr(0, 9), std::string("\x00\xA1\xB2\xC3\xD4\xE5\xF6\x07\x01", 9));
    EXPECT_EQ(block.substr(4096, 9), std::string("\x02\x01\x00\x04\x03\x00\x2A\x00\x00", 9));
  }
  EXPECT_GT(restored, 0);
}

// With --json every run ends with a result event, and one that did not
// restore the player has an error event before it, the runs that end before
// any player is looked at included.
TEST(Refusal, EveryJsonRunEndsWithItsResult) {
  struct Case {
    const char* options;
    int status;
  };
  const Case cases[] = {
      {"--windows 5", 2},
      {"-log /nonexistent-folder/run.log", 2},
      {"--volume-busy-is-no-option", 2},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TempDir dir;
    const std::string player = dir.File("player");
    ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
    const ToolResult r = RunTool("XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C " KIVO_RESTORE_PATH
                                 " --yes --json --emulate " + player + " " + c.options);
    EXPECT_EQ(r.status, c.status) << r.output;
    if (std::string(c.options).find("no-option") != std::string::npos) continue;  // the usage, on stderr
    const std::size_t last = r.output.rfind("{\"event\":");
    ASSERT_NE(last, std::string::npos) << r.output;
    const std::string result = "{\"event\":\"result\",\"exit\":" + std::to_string(c.status) + ",";
    EXPECT_EQ(r.output.compare(last, result.size(), result), 0) << r.output;
    EXPECT_EQ(r.output.find("{\"event\":\"error\"") != std::string::npos, c.status != 0) << r.output;
  }
}
