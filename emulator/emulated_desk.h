// The emulated world of the front-ends' --emulate option: the players kept in
// folders (one folder, one player), plugged into one simulated machine
// beside the other disks of a desk (emu::Desk), the machine speaking the
// user's language. The first player is drive E: (recovery device 0), the
// next ones G:, H:, ... (recovery devices 1, 2, ...), each on its own USB
// port ("1-1", "1-2", ...). An empty or
// missing folder gets a new player in recovery mode with erased media (on
// Windows 98 and Me, which pass over erased media, one in the factory state).
#pragma once

#include <memory>
#include <string>
#include <vector>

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
  std::unique_ptr<emu::Desk> others;
  // One of the emulated players: its lock is held while it is driven.
  struct Plugged {
    std::unique_ptr<emu::PlayerLock> lock;
    std::shared_ptr<emu::EmulatedPlayer> player;
    std::unique_ptr<emu::PlayerWorld> world;
    std::string usbPort;  // "1-2"
  };
  std::vector<Plugged> players;  // in the order of the folders given
  // The first player (the only one of most runs).
  std::shared_ptr<emu::EmulatedPlayer> player;
  emu::PlayerWorld* plugged = nullptr;

  // Whether Open says on stdout, in English, that it made a new player (not
  // when the output is kept for JSON events, nor when the front-end says it
  // itself from made).
  bool announce = true;

  // Set by Open when it refused a player it could not have restored without
  // failing halfway (a folder or state file this user may not write, a
  // player another process drives): the player is untouched.
  bool refused = false;

  // What Open made, and why it refused, for a front-end to say in its
  // user's language (error holds the English text).
  enum class Problem {
    kNone,
    kFolderTwice,         // path: the folder given twice
    kTooMany,             // detail: the most there may be
    kUnknownWindows,      // detail: the version given
    kFolderNotWritable,   // path: the folder
    kFileNotWritable,     // path: the file
    kCannotCreateFolder,  // path: the folder; detail: the system's reason
    kInUse,               // path: the folder; detail: the process's id, or ""
    kOther,               // only error says it
  };
  Problem problem = Problem::kNone;
  std::string problemPath, problemDetail;
  struct Made {
    std::string folder;
    bool factory;  // in its factory state (Windows 98 and Me), else in recovery mode with erased media
  };
  std::vector<Made> made;

  bool Open(const std::string& directory, std::string* error);
  // Several players on the one machine; a folder given twice is refused.
  bool Open(const std::vector<std::string>& directories, std::string* error);

  // Takes every player but the one at index out of the machine, so that
  // nothing reaches them (an index past the last: every player).
  void UnplugAllBut(std::size_t index);

 private:
  bool OpenPlayer(const std::string& directory, std::string* error);
  void Refuse(Problem kind, std::string path, std::string detail) {
    problem = kind;
    problemPath = std::move(path);
    problemDetail = std::move(detail);
  }

};
