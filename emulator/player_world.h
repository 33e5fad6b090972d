// Plugs an emulated player into a simulated machine: in mass-storage mode
// as a removable disk with a drive letter (its volume), a physical drive and
// a disk interface; in recovery mode as "\\.\StMp3RecDevice0". A chip reset
// makes it leave and come back as a new device; a vanishing player leaves.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "emulator/emulated_player.h"
#include "platform/sim/sim_disk.h"
#include "platform/sim/simulated_machine.h"

namespace emu {

class PlayerWorld {
 public:
  PlayerWorld(plat::sim::SimulatedMachine& machine, std::shared_ptr<EmulatedPlayer> player, wchar_t letter = L'E');
  ~PlayerWorld();
  PlayerWorld(const PlayerWorld&) = delete;
  PlayerWorld& operator=(const PlayerWorld&) = delete;

  void Plug();
  void Unplug();
  bool Plugged();
  std::shared_ptr<plat::sim::SimDisk> Disk();
  EmulatedPlayer& Player() { return *player_; }
  int Restarts() const { return restarts_.load(); }
  // What reached the recovery-mode device, write by write.
  std::vector<std::uint32_t> RecoveryWrites();

 private:
  plat::sim::SimulatedMachine& machine_;
  std::shared_ptr<EmulatedPlayer> player_;
  wchar_t letter_;
  std::mutex mutex_;
  std::shared_ptr<plat::sim::SimDisk> disk_;
  bool recoveryAttached_ = false;
  std::atomic<int> restarts_{0};
};

}  // namespace emu
