/*
 * Puts a simulated machine in place with a desk of other disks, creates the player's directory
 * content if there is none, then opens the player and plugs it in.
 */
#include "tools/emulated_desk.h"

#include <cstdio>
#include <filesystem>

#include "platform/host_machine.h"

bool EmulatedDesk::Open(const std::string& directory, std::string* error) {
  machine.ShareNamesWithHost(true);
  // The user's language, as the real machine would report it.
  machine.SetSystemLanguage(plat::HostMachine::Instance().SystemDefaultLangID());
  installed = std::make_unique<plat::ScopedMachine>(machine);
  others = std::make_unique<emu::Desk>(machine);
  std::error_code ec;
  // Only a missing or empty directory gets a new player; one with content skips creation, so its
  // player is not replaced.
  const bool fresh = !std::filesystem::exists(directory, ec) || std::filesystem::is_empty(directory, ec);
  if (fresh) {
    emu::PlayerState state;
    state.mode = emu::player_mode::kRecovery;
    if (!emu::EmulatedPlayer::Create(directory, state, false, error)) return false;
    if (announce) std::printf("created an emulated player in %s (recovery mode, erased media)\n", directory.c_str());
  }
  player = emu::EmulatedPlayer::Open(directory, error);
  // Failing here leaves the machine installed, but with no player plugged in.
  if (!player) return false;
  plugged = std::make_unique<emu::PlayerWorld>(machine, player, L'E');
  return true;
}
