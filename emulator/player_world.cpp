#include "emulator/player_world.h"

#include "platform/device_change.h"

namespace emu {

namespace {

// The recovery-mode device: it takes the image as a stream of writes.
class RecoveryStream : public plat::Device {
 public:
  explicit RecoveryStream(std::shared_ptr<std::vector<std::uint32_t>> writes) : writes_(std::move(writes)) {}
  plat::DeviceResult ReadAt(plat::ULONGLONG, void*, plat::DWORD) override { return {plat::ERROR_INVALID_FUNCTION, 0}; }
  plat::DeviceResult WriteAt(plat::ULONGLONG, const void*, plat::DWORD size) override {
    std::lock_guard guard(mutex_);
    writes_->push_back(size);
    return {plat::ERROR_SUCCESS, size};
  }
  plat::DeviceResult Control(plat::DWORD, const void*, plat::DWORD, void*, plat::DWORD) override {
    return {plat::ERROR_INVALID_FUNCTION, 0};
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<std::vector<std::uint32_t>> writes_;
};

}  // namespace

PlayerWorld::PlayerWorld(plat::sim::SimulatedMachine& machine, std::shared_ptr<EmulatedPlayer> player, wchar_t letter)
    : machine_(machine),
      player_(std::move(player)),
      letter_(letter),
      recoveryWrites_(std::make_shared<std::vector<std::uint32_t>>()) {
  player_->onRestart = [this] {
    ++restarts_;
    Unplug();
    Plug();
  };
  player_->onVanish = [this] { Unplug(); };
  Plug();
}

PlayerWorld::~PlayerWorld() {
  player_->onRestart = nullptr;
  player_->onVanish = nullptr;
  Unplug();
}

void PlayerWorld::Plug() {
  const PlayerState state = player_->State();
  std::lock_guard guard(mutex_);
  if (disk_ || recoveryAttached_) return;
  if (state.mode == "recovery") {
    auto writes = recoveryWrites_;
    machine_.AttachDevice(L"\\\\.\\StMp3RecDevice0", std::make_shared<RecoveryStream>(writes));
    recoveryAttached_ = true;
    plat::AnnounceDeviceChange(plat::DBT_DEVNODES_CHANGED);
    return;
  }
  plat::sim::DiskIdentity identity;
  identity.vendor = state.vendor;
  identity.product = state.product;
  identity.revision = state.revision;
  identity.serial = state.serial;
  identity.removable = true;
  disk_ = std::make_shared<plat::sim::SimDisk>(identity, player_);
  machine_.AddDisk(disk_, letter_);
}

void PlayerWorld::Unplug() {
  std::shared_ptr<plat::sim::SimDisk> disk;
  bool recovery = false;
  {
    std::lock_guard guard(mutex_);
    disk = std::move(disk_);
    disk_.reset();
    recovery = recoveryAttached_;
    recoveryAttached_ = false;
  }
  if (disk) machine_.RemoveDisk(disk);
  if (recovery) {
    machine_.DetachDevice(L"\\\\.\\StMp3RecDevice0");
    plat::AnnounceDeviceChange(plat::DBT_DEVNODES_CHANGED);
  }
}

bool PlayerWorld::Plugged() {
  std::lock_guard guard(mutex_);
  return disk_ != nullptr || recoveryAttached_;
}

std::shared_ptr<plat::sim::SimDisk> PlayerWorld::Disk() {
  std::lock_guard guard(mutex_);
  return disk_;
}

std::vector<std::uint32_t> PlayerWorld::RecoveryWrites() { return *recoveryWrites_; }

}  // namespace emu
