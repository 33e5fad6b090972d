// kivo-restore as a user runs it: on an emulated player in a fresh folder it
// restores from recovery mode and exits 0; a second instance is refused; a
// failing player ends with the error text and a non-zero exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "emulator/emulated_player.h"
#include "platform/host_machine.h"
#include "support/fat_check.h"
#include "support/temp_dir.h"

namespace {

ToolResult Restore(const std::string& arguments) {
  return RunTool(std::string(KIVO_RESTORE_PATH) + " " + arguments);
}

}  // namespace

// One test, so that no two runs of the program compete for its instance lock.
TEST(KivoRestore, RestoresRefusesASecondInstanceAndReportsFailures) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);  // the instance lock lives here
  const std::string player = dir.File("player");

  ToolResult r = Restore("--emulate " + player);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("recovery mode"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("The player has been restored. Disconnect it"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("restored, verified and ejected"), std::string::npos) << r.output;
  emu::PlayerState state;
  std::string error;
  ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
  EXPECT_EQ(state.mode, "mass-storage");
  EXPECT_TRUE(state.allocated);

  // Another instance holds the lock: this one refuses and touches nothing.
  {
    std::unique_ptr<plat::NamedObjectClaim> claim;
    bool existed = false;
    ASSERT_EQ(plat::HostMachine::Instance().ClaimName(L"StUpdaterApp.exeOrvex   Kivo            ", &claim, &existed),
              plat::ERROR_SUCCESS);
    ASSERT_FALSE(existed);
    state.faults.failCommand = 0x07;  // would fail the restore, were it to run
    ASSERT_TRUE(state.Save(player, &error));
    r = Restore("--emulate " + player);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("already running"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("The player has been opened"), std::string::npos) << r.output;
  }

  // The erase fails: the failure text with the code, and a non-zero exit.
  r = Restore("--emulate " + player);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("(error -23)"), std::string::npos) << r.output;

  r = Restore("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("--emulate DIR"), std::string::npos) << r.output;
}
