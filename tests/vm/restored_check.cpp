// The host's verdict on a player restored inside the virtual machine: every
// firmware drive holds its image, the data drive passes fsck.fat and carries
// the label (support/player_check.h). Run by run_vm_restore.sh with
//   KIVO_VM_PLAYER=DIR[:DIR...] KIVO_VM_FIRMWARE=FAMILY_FOLDER KIVO_VM_SCRATCH=DIR
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "emulator/emulated_player.h"
#include "support/player_check.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// KIVO_VM_PLAYER: one folder, or several separated by ':'.
TEST(VmRestore, EveryPlayerHoldsTheFactoryState) {
  const std::string dirs = Env("KIVO_VM_PLAYER");
  ASSERT_FALSE(dirs.empty()) << "KIVO_VM_PLAYER is not set";
  std::size_t from = 0;
  while (from <= dirs.size()) {
    std::size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    const std::string dir = dirs.substr(from, to - from);
    from = to + 1;
    if (dir.empty()) continue;
    SCOPED_TRACE(dir);
    std::string error;
    auto player = emu::EmulatedPlayer::Open(dir, &error);
    ASSERT_TRUE(player) << error;
    ExpectRestoredPlayer(*player, Env("KIVO_VM_FIRMWARE"), Env("KIVO_VM_SCRATCH"));
  }
}

}  // namespace
