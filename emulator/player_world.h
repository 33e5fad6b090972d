// The emulated player's world on a simulated machine.
//
// PlayerWorld plugs an emulated player into a simulated machine: in
// mass-storage mode as a removable disk with a drive letter (its volume), a
// physical drive and a disk interface; in recovery mode as
// "\\.\StMp3RecDeviceN" (N = 0 for the first player). A chip reset makes
// it leave and come back as a new device; a vanishing player leaves.
//
// Desk puts beside it the disks of a user's desk, which the program must
// leave alone: the one set of other disks that the tests and
// `kivo-restore --emulate` both run among.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/emulated_player.h"
#include "platform/sim/plain_disk.h"
#include "platform/sim/sim_disk.h"
#include "platform/sim/simulated_machine.h"

namespace emu {

class PlayerWorld {
 public:
  // letter: its drive letter in mass-storage mode; recoveryIndex: the N of
  // "\\.\StMp3RecDeviceN" in recovery mode. Each player on one machine
  // has its own of both.
  PlayerWorld(plat::sim::SimulatedMachine& machine, std::shared_ptr<EmulatedPlayer> player, wchar_t letter = L'E',
              int recoveryIndex = 0);
  ~PlayerWorld();
  PlayerWorld(const PlayerWorld&) = delete;
  PlayerWorld& operator=(const PlayerWorld&) = delete;

  void Plug();
  void Unplug();
  bool Plugged();
  std::shared_ptr<plat::sim::SimDisk> Disk();
  EmulatedPlayer& Player() { return *player_; }
  wchar_t Letter() const { return letter_; }
  int RecoveryIndex() const { return recoveryIndex_; }
  int Restarts() const { return restarts_.load(); }
  // What reached the recovery-mode device, write by write.
  std::vector<std::uint32_t> RecoveryWrites();

 private:
  plat::sim::SimulatedMachine& machine_;
  std::shared_ptr<EmulatedPlayer> player_;
  wchar_t letter_;
  int recoveryIndex_;
  std::wstring recoveryName_;
  std::mutex mutex_;
  std::shared_ptr<plat::sim::SimDisk> disk_;
  bool recoveryAttached_ = false;
  bool plugging_ = false;           // the machine is taking the disk in
  bool leftWhilePlugging_ = false;  // and the player left meanwhile
  std::atomic<int> restarts_{0};
};

// A disk of the desk: its target, which logs what it received, and the disk
// of the machine it answers for.
struct OtherDisk {
  std::shared_ptr<plat::sim::PlainDisk> target;
  std::shared_ptr<plat::sim::SimDisk> disk;
};

// Drive A: without a disk, a fixed disk C: (on IDE), an ordinary USB stick
// D:, and a USB stick F: whose product field matches the player's but whose
// vendor does not. Added to the machine in that order, before any player,
// so they are physical drives 0, 1 and 2.
class Desk {
 public:
  explicit Desk(plat::sim::SimulatedMachine& machine);

  // Nothing was written to, and no vendor command sent to, any other disk.
  bool OthersUntouched() const;

  OtherDisk fixed, stick, lookAlike;

 private:
  static OtherDisk AddPlain(plat::sim::SimulatedMachine& machine, const char* vendor, const char* product,
                            std::uint64_t bytes, wchar_t letter, bool removable, const char* bus);
};

}  // namespace emu
