// A player whose volume another program holds: the console's refusal says
// why in the user's language (the machine reports only that the disk is in
// use), exits 5 and writes nothing.
#include <gtest/gtest.h>

#include <string>

#include "support/fat_check.h"
#include "support/player_snapshot.h"
#include "support/temp_dir.h"

namespace {

ToolResult Emu(const std::string& arguments) { return RunTool(std::string(KIVO_EMU_PATH) + " " + arguments); }

TEST(BusyRefusal, TheReasonIsSaidInTheUsersLanguage) {
  struct Case {
    const char* lang;
    const char* reason;
  };
  const Case cases[] = {
      {"en", "The player's disk is in use by the system or by another program."},
      {"de", "Der Datenträger des Players wird vom System oder von einem anderen Programm verwendet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    TempDir dir;
    const std::string player = dir.File("player");
    ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
    ASSERT_EQ(Emu("fault " + player + " --volume-busy").status, 0);
    const std::string before = PlayerMedia(player);
    const ToolResult r = RunTool("XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C " KIVO_RESTORE_PATH
                                 " --yes --lang " + std::string(c.lang) + " --emulate " + player);
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    EXPECT_EQ(PlayerMedia(player), before);
  }
}

}  // namespace
