/*
 * Runs the kivo-emu command line as a child process and checks its exit status and printed text.
 * Every test works in its own temporary folder and goes through one helper, which returns both
 * results together. State passes from one command to the next only through the player's folder, so
 * a create has to come before the show or fault that uses it. One test also opens that folder
 * through the emulator library, to check that what the tool stored is what the library reads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "emulator/emulated_player.h"
#include "support/temp_dir.h"

namespace {

struct ToolRun {
  int status;
  std::string output;
};

// The shell splits the arguments, so a path with a space in it would arrive as two. Standard error
// joins standard output, which lets the tests look for refusals in the same text.
ToolRun Emu(const std::string& arguments) {
  const std::string command = std::string(KIVO_EMU_PATH) + " " + arguments + " 2>&1";
  ToolRun run{-1, ""};
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  const int status = ::pclose(pipe);
  // Only a normal exit yields a code from 0 to 255; -1 therefore cannot be mistaken for the 0 or 2
  // the tests expect.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(KivoEmu, CreateShowAndArmFaults) {
  TempDir dir;
  const std::string player = dir.File("player");
  ToolRun r = Emu("create " + player + " --capacity 2G --family 128 --variant 16 --oem-id 77 --serial SER123");
  ASSERT_EQ(r.status, 0) << r.output;
  r = Emu("show " + player);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("family      128"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("command set variant 16"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("OEM id 77"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("drive table 10 drives"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("115.3.0"), std::string::npos) << r.output;

  r = Emu("fault " + player + " --fail-command 0x23 --code 0x0516 --times 1 --volume-busy");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string error;
  auto opened = emu::EmulatedPlayer::Open(player, &error);
  ASSERT_TRUE(opened) << error;
  const emu::Faults faults = opened->State().faults;
  ASSERT_TRUE(faults.failCommand.has_value());
  EXPECT_EQ(*faults.failCommand, 0x23);
  EXPECT_EQ(faults.failCode, 0x0516);
  EXPECT_EQ(faults.failTimes, 1u);
  EXPECT_TRUE(faults.volumeBusy);
  // 2000 << 20 is 2,097,152,000 bytes: a 2G read as 2,000,000,000 would fail here, while 2 << 30,
  // or 2,147,483,648, passes.
  EXPECT_EQ(opened->MediaBytes() > (2000ull << 20), true);
  EXPECT_EQ(Emu("fault " + player + " --clear").status, 0);
}

TEST(KivoEmu, StatesAndRefusals) {
  TempDir dir;
  ASSERT_EQ(Emu("create " + dir.File("blank") + " --state erased").status, 0);
  EXPECT_NE(Emu("show " + dir.File("blank")).output.find("drive table none"), std::string::npos);
  ASSERT_EQ(Emu("create " + dir.File("rec") + " --state recovery").status, 0);
  EXPECT_NE(Emu("show " + dir.File("rec")).output.find("mode        recovery"), std::string::npos);

  struct Case {
    std::string arguments;
    std::string message;
  };
  // The first case relies on the player created in "blank" above.
  const Case cases[] = {
      {"create " + dir.File("blank"), "already holds a player"},
      {"create " + dir.File("x") + " --capacity 1K", "--capacity"},
      {"create " + dir.File("x") + " --variant 18", "--variant: 16 or 17"},
      {"create " + dir.File("x") + " --guid 123", "--guid"},
      {"create " + dir.File("x") + " --bogus 1", "unknown option --bogus"},
      {"show " + dir.File("none"), "cannot be read"},
      {"fault " + dir.File("blank") + " --code", "--code needs a value"},
      {"fault " + dir.File("blank") + " --qualifier-7", "--qualifier-7 goes with --fail-command"},
      {"frobnicate " + dir.File("blank"), "unknown command"},
  };
  for (const Case& c : cases) {
    const ToolRun r = Emu(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
  const ToolRun help = Emu("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("kivo-emu create DIR"), std::string::npos);
}

TEST(KivoEmu, ADamagedStateFileIsReportedWithItsLine) {
  TempDir dir;
  ASSERT_EQ(Emu("create " + dir.File("p")).status, 0);
  dir.Write("p/player.txt", "capacity = 64M\n");
  const ToolRun r = Emu("show " + dir.File("p"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("player.txt line 1: capacity"), std::string::npos) << r.output;
}

}  // namespace
