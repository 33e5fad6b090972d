/*
 * Puts an emulated player on a simulated machine, either as a disk or as a recovery device,
 * according to the mode in the player's state. The player drives its own comings and goings:
 * callbacks set by the world unplug it when it vanishes, and unplug and replug it when it
 * restarts, so that a changed mode takes effect. A mutex guards what is attached, but disks are
 * added and removed outside it because the machine's reads can call back. Desk adds bystander
 * disks and tells whether a host wrote to them.
 */
#include "emulator/player_world.h"

#include "platform/device_change.h"

namespace emu {

namespace {

// The recovery-mode device: the driver's face of the chip's boot ROM. Every
// write goes to the player's image stream; a write the player holds back
// completes only when the host cancels it.
class RecoveryDevice : public plat::Device {
 public:
  explicit RecoveryDevice(std::shared_ptr<EmulatedPlayer> player) : player_(std::move(player)) {}
  plat::DeviceResult ReadAt(plat::ULONGLONG, void*, plat::DWORD) override { return {plat::ERROR_INVALID_FUNCTION, 0}; }
  plat::DeviceResult WriteAt(plat::ULONGLONG offset, const void* data, plat::DWORD size) override {
    bool started = false;
    const plat::DeviceResult r = Reply(player_->RecoveryWrite(offset, data, size, &started), size);
    // Restarting detaches this device through onRestart, so the reply is worked out before it.
    if (started) Restart();
    return r;
  }
  void WriteAsync(plat::ULONGLONG offset, const void* data, plat::DWORD size, Completion complete) override {
    bool started = false;
    const auto reply = player_->RecoveryWrite(offset, data, size, &started);
    if (reply == EmulatedPlayer::RecoveryReply::kHang) {
      std::lock_guard guard(mutex_);
      pending_.push_back(std::move(complete));
      return;
    }
    complete(Reply(reply, size));
    // The new firmware starts once the host has its answer.
    if (started) Restart();
  }
  void CancelPending() override {
    std::vector<Completion> pending;
    {
      std::lock_guard guard(mutex_);
      // Taken out under the lock and called without it, so a completion that writes again can lock
      // mutex_, and none is called twice.
      pending.swap(pending_);
    }
    for (Completion& complete : pending) complete({plat::ERROR_OPERATION_ABORTED, 0});
  }
  plat::DeviceResult Control(plat::DWORD, const void*, plat::DWORD, void*, plat::DWORD) override {
    return {plat::ERROR_INVALID_FUNCTION, 0};
  }
  void Closed() override { player_->RecoveryReset(); }

 private:
  static plat::DeviceResult Reply(EmulatedPlayer::RecoveryReply reply, plat::DWORD size) {
    switch (reply) {
      case EmulatedPlayer::RecoveryReply::kAccepted: return {plat::ERROR_SUCCESS, size};
      // A short write still reports success, and only the count tells: 512 bytes give 511. A size
      // of 0 stays 0, since the unsigned subtraction would wrap.
      case EmulatedPlayer::RecoveryReply::kShort: return {plat::ERROR_SUCCESS, size > 0 ? size - 1 : 0};
      // WriteAt has no completion to hold back, so there kHang ends here as a failure too.
      default: return {plat::ERROR_GEN_FAILURE, 0};
    }
  }
  void Restart() {
    if (player_->onRestart) player_->onRestart();
  }

  std::shared_ptr<EmulatedPlayer> player_;
  std::mutex mutex_;
  std::vector<Completion> pending_;
};

}  // namespace

PlayerWorld::PlayerWorld(plat::sim::SimulatedMachine& machine, std::shared_ptr<EmulatedPlayer> player, wchar_t letter,
                         int recoveryIndex)
    : machine_(machine),
      player_(std::move(player)),
      letter_(letter),
      recoveryIndex_(recoveryIndex),
      recoveryName_(L"\\\\.\\StMp3RecDevice" + std::to_wstring(recoveryIndex)) {
  // Both callbacks are set before the first Plug, whose reads may already make the player leave.
  // Unplug must come before Plug, which does nothing while something is attached.
  player_->onRestart = [this] {
    ++restarts_;
    Unplug();
    Plug();
  };
  player_->onVanish = [this] { Unplug(); };
  Plug();
}

PlayerWorld::~PlayerWorld() {
  // The player is shared and may outlive this object, which the callbacks point to.
  player_->onRestart = nullptr;
  player_->onVanish = nullptr;
  Unplug();
}

void PlayerWorld::Plug() {
  const PlayerState state = player_->State();
  std::unique_lock guard(mutex_);
  if (disk_ || recoveryAttached_) return;
  if (state.mode == player_mode::kRecovery) {
    machine_.AttachDevice(recoveryName_, std::make_shared<RecoveryDevice>(player_));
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
  plugging_ = true;
  const std::shared_ptr<plat::sim::SimDisk> disk = disk_;
  // A player leaving during AddDisk calls Unplug on the way, and that needs this lock.
  guard.unlock();
  // The machine reads the new disk at once (its partition table, its
  // label), and those reads are the player's commands: an armed fault may
  // make it leave right then. Its leaving waits until the machine has the
  // disk, so that the disk is removed as a whole.
  machine_.AddDisk(disk, letter_);
  bool left = false;
  {
    std::lock_guard after(mutex_);
    // Cleared before the Unplug below, which would otherwise only be postponed again.
    plugging_ = false;
    left = leftWhilePlugging_;
    leftWhilePlugging_ = false;
  }
  if (left) Unplug();
}

void PlayerWorld::Unplug() {
  std::shared_ptr<plat::sim::SimDisk> disk;
  bool recovery = false;
  {
    std::lock_guard guard(mutex_);
    if (plugging_) {
      leftWhilePlugging_ = true;
      return;
    }
    // Emptying the members under the lock lets one caller do the removal. A later call, such as
    // the destructor's after a vanish, finds nothing and does not disconnect the player again.
    disk = std::move(disk_);
    disk_.reset();
    recovery = recoveryAttached_;
    recoveryAttached_ = false;
  }
  if (disk) machine_.RemoveDisk(disk);
  if (recovery) {
    machine_.DetachDevice(recoveryName_);
    plat::AnnounceDeviceChange(plat::DBT_DEVNODES_CHANGED);
  }
  if (disk || recovery) player_->Disconnect();
}

bool PlayerWorld::Plugged() {
  std::lock_guard guard(mutex_);
  // A disk may still be held here when it is no longer present, so the pointer alone is not
  // enough.
  return (disk_ != nullptr && disk_->Present()) || recoveryAttached_;
}

std::shared_ptr<plat::sim::SimDisk> PlayerWorld::Disk() {
  std::lock_guard guard(mutex_);
  // Null in recovery mode or when unplugged.
  return disk_;
}

std::vector<std::uint32_t> PlayerWorld::RecoveryWrites() { return player_->RecoveryWrites(); }

Desk::Desk(plat::sim::SimulatedMachine& machine) {
  machine.AddEmptyFloppyDrive();
  fixed = AddPlain(machine, "Fixdisk", "FD80-IDE", 80ull << 30, L'C', false, "ide");
  stick = AddPlain(machine, "Stickco", "Pocket 4G", 4ull << 30, L'D', true, "usbstor");
  // Shares the default player's product name but not its vendor, so a host matching on the product
  // alone would pick this disk.
  lookAlike = AddPlain(machine, "Acme", "Kivo", 1ull << 30, L'F', true, "usbstor");
}

bool Desk::OthersUntouched() const {
  for (const OtherDisk* d : {&fixed, &stick, &lookAlike}) {
    // Reads are allowed. A vendor command counts as touching even if it writes nothing.
    if (d->target->BytesWritten() != 0 || d->target->ReceivedVendorCommand()) return false;
    if (d->disk->Stats().bytesWritten != 0 || d->disk->Stats().layoutChanges != 0) return false;
  }
  return true;
}

OtherDisk Desk::AddPlain(plat::sim::SimulatedMachine& machine, const char* vendor, const char* product,
                         std::uint64_t bytes, wchar_t letter, bool removable, const char* bus) {
  OtherDisk d;
  d.target = std::make_shared<plat::sim::PlainDisk>(vendor, product, bytes);
  plat::sim::DiskIdentity id;
  id.vendor = vendor;
  id.product = product;
  id.revision = "1.00";
  // The drive letter keeps the serials apart: L'C' gives "SNC".
  id.serial = std::string("SN") + static_cast<char>(letter);
  id.removable = removable;
  id.bus = bus;
  d.disk = std::make_shared<plat::sim::SimDisk>(id, d.target);
  machine.AddDisk(d.disk, letter);
  return d;
}

}  // namespace emu
