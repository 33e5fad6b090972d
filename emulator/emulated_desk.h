// The emulated world of the front-ends' --emulate option: the player kept in
// a folder, plugged into a simulated machine beside the other disks of a
// desk (emu::Desk), the machine speaking the user's language. An empty or
// missing folder gets a new player in recovery mode with erased media (on
// Windows 98 and Me, which pass over erased media, one in the factory state).
#pragma once

#include <memory>
#include <string>

#include "emulator/emulated_player.h"
#include "emulator/player_lock.h"
#include "emulator/player_world.h"
#include "platform/machine.h"
#include "platform/sim/simulated_machine.h"

// The Windows version of the simulated machine: "4.10" (Windows 98) or
// "4.90" (Windows Me); false for any other text.
bool ParseEmulatedWindows(const std::string& text, plat::DWORD* major, plat::DWORD* minor, plat::DWORD* build);

struct EmulatedDesk {
  // The machine's Windows version, set before Open (empty: Windows XP).
  std::string windows;

  plat::sim::SimulatedMachine machine;
  std::unique_ptr<plat::ScopedMachine> installed;
  emu::PlayerLock lock;  // held while the player is driven
  std::unique_ptr<emu::Desk> others;
  std::shared_ptr<emu::EmulatedPlayer> player;
  std::unique_ptr<emu::PlayerWorld> plugged;

  // Whether Open says on stdout that it made a new player (not when the
  // output is kept for JSON events).
  bool announce = true;

  // Set by Open when it refused a player it could not have restored without
  // failing halfway (a folder or state file this user may not write, a
  // player another process drives): the player is untouched.
  bool refused = false;

  bool Open(const std::string& directory, std::string* error);
};
