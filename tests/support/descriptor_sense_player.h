// The emulated player as a disk that reports its sense in descriptor format
// (as disks on Linux may): every answer is the player's own, with its fixed
// sense written anew as descriptor sense of the same key, code, qualifier
// and information. Plugged in as the world's player at `letter`.
#pragma once

#include <memory>

#include "emulator/emulated_player.h"
#include "platform/devices/sense_data.h"
#include "platform/sim/sim_disk.h"
#include "platform/sim/simulated_machine.h"

class DescriptorSensePlayer : public plat::sim::ScsiTarget {
 public:
  explicit DescriptorSensePlayer(std::shared_ptr<plat::sim::ScsiTarget> player) : player_(std::move(player)) {}

  plat::sim::ScsiOutcome Execute(const plat::sim::ScsiCommand& command) override {
    plat::sim::ScsiOutcome o = player_->Execute(command);
    const plat::devices::SenseData sense = plat::devices::ReadSense(o.sense);
    if (sense.present && !sense.Descriptor())
      o.sense = plat::devices::DescriptorSense(sense.key, sense.asc, sense.ascq, sense.information);
    return o;
  }
  std::uint64_t MediaBytes() override { return player_->MediaBytes(); }
  plat::DWORD ReadMedia(std::uint64_t offset, void* data, std::uint32_t size) override {
    return player_->ReadMedia(offset, data, size);
  }
  plat::DWORD WriteMedia(std::uint64_t offset, const void* data, std::uint32_t size) override {
    return player_->WriteMedia(offset, data, size);
  }
  bool VolumeBusy() override { return player_->VolumeBusy(); }
  bool VetoesRemoval() override { return player_->VetoesRemoval(); }
  bool FileSystemUnreadable() override { return player_->FileSystemUnreadable(); }
  bool FirstSectorChanges(std::uint64_t* count) override { return player_->FirstSectorChanges(count); }

  // Puts the player on the machine as a disk with the player's identity.
  static std::shared_ptr<plat::sim::SimDisk> Plug(plat::sim::SimulatedMachine& machine,
                                                 std::shared_ptr<emu::EmulatedPlayer> player, wchar_t letter) {
    const emu::PlayerState state = player->State();
    plat::sim::DiskIdentity identity;
    identity.vendor = state.vendor;
    identity.product = state.product;
    identity.revision = state.revision;
    identity.serial = state.serial;
    auto disk =
        std::make_shared<plat::sim::SimDisk>(identity, std::make_shared<DescriptorSensePlayer>(std::move(player)));
    machine.AddDisk(disk, letter);
    return disk;
  }

 private:
  std::shared_ptr<plat::sim::ScsiTarget> player_;
};
