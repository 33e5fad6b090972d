/*
 * Turns opens, transfers and control codes on a disk or its volume into calls on one shared Disk,
 * which bounds-checks them and passes them to its SCSI target. Each open makes a DiskHandle that
 * keeps the Disk alive; a volume handle differs in shifting its offsets by the start of the volume
 * and in refusing layout changes. Handles of both kinds compete for a single lock, whose owner is
 * recorded as the handle's address.
 */
#include "platform/devices/disk.h"

#include "platform/last_error.h"

#include <memory>
#include <mutex>

#include "platform/devices/pass_through.h"

namespace plat::devices {

namespace {

constexpr DWORD ERROR_NOT_LOCKED = 158;

// One handle on the disk or on its volume.
class DiskHandle : public Device {
 public:
  DiskHandle(std::shared_ptr<Disk> disk, bool volume) : disk_(std::move(disk)), volume_(volume) {
    disk_->HandleOpened();
  }
  ~DiskHandle() override {
    // The handle's address is its lock token, so the lock must be given up before that address can
    // be reused by another handle. For a handle that holds no lock this does nothing.
    disk_->ReleaseLock(this);
    disk_->HandleClosed();
  }

  DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) override {
    if (!disk_->Present()) return {ERROR_DEVICE_NOT_CONNECTED, 0};
    return disk_->ReadBytes(Base(offset, size), data, size);
  }

  DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) override {
    if (!disk_->Present()) return {ERROR_DEVICE_NOT_CONNECTED, 0};
    return disk_->WriteBytes(Base(offset, size), data, size);
  }

  DeviceResult Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override {
    if (!disk_->Present()) return {ERROR_DEVICE_NOT_CONNECTED, 0};
    switch (code) {
      // Pass-through requests skip Base, so even on a volume handle the command block addresses
      // the whole disk.
      case IOCTL_SCSI_PASS_THROUGH: return disk_->PassThrough(false, in, inSize, out, outSize);
      case IOCTL_SCSI_PASS_THROUGH_DIRECT: return disk_->PassThrough(true, in, inSize, out, outSize);
      case IOCTL_DISK_GET_DRIVE_GEOMETRY: return disk_->GeometryControl(out, outSize);
      case IOCTL_STORAGE_QUERY_PROPERTY: return disk_->QueryProperty(in, inSize, out, outSize);
      case IOCTL_DISK_GET_DRIVE_LAYOUT: return disk_->GetLayout(out, outSize);
      case IOCTL_DISK_SET_DRIVE_LAYOUT: return volume_ ? DeviceResult{ERROR_INVALID_FUNCTION, 0} : disk_->SetLayout(in, inSize);
      case IOCTL_DISK_DELETE_DRIVE_LAYOUT: return volume_ ? DeviceResult{ERROR_INVALID_FUNCTION, 0} : disk_->DeleteLayout();
      // Locking through the disk's own handle locks the disk for raw access,
      // as a formatter does before it writes the partition table.
      case FSCTL_LOCK_VOLUME: return disk_->Lock(this);
      case FSCTL_UNLOCK_VOLUME: return disk_->Unlock(this);
      case FSCTL_DISMOUNT_VOLUME: return disk_->Dismount();
      default: return {ERROR_INVALID_FUNCTION, 0};
    }
  }

 private:
  // A volume handle addresses bytes from the start of the volume; an
  // address past the volume's end is refused by giving an impossible offset.
  // The extent is read from the partition table again only when the target
  // reports that its first sector may have changed (or cannot tell).
  ULONGLONG Base(ULONGLONG offset, DWORD size) {
    if (!volume_) return offset;
    std::uint64_t first = 0, bytes = 0;
    {
      std::lock_guard guard(extentMutex_);
      std::uint64_t changes = 0;
      // The count is taken before the extent is read: a change that slips in between leaves an
      // older count here, and the next transfer reads the extent again.
      const bool told = disk_->Target().FirstSectorChanges(&changes);
      if (!told || !extentKept_ || changes != extentChanges_) {
        disk_->VolumeExtent(&extentFirst_, &extentBytes_);
        // A target that cannot tell leaves this false, which forces a fresh read next time.
        extentKept_ = told;
        extentChanges_ = changes;
      }
      first = extentFirst_;
      bytes = extentBytes_;
    }
    if (offset + size > bytes) return ~0ull;
    // With a volume starting at byte 32256, offset 512 becomes disk offset 32768.
    return first + offset;
  }

  std::shared_ptr<Disk> disk_;
  bool volume_;
  std::mutex extentMutex_;
  bool extentKept_ = false;
  std::uint64_t extentChanges_ = 0, extentFirst_ = 0, extentBytes_ = 0;
};

}  // namespace

Disk::Disk(DiskIdentity identity, std::shared_ptr<ScsiTarget> target)
    : identity_(std::move(identity)), target_(std::move(target)) {}

std::shared_ptr<Device> Disk::OpenDisk(const DeviceOpenRequest&) {
  // shared_from_this needs the Disk to be owned by a shared_ptr already.
  return std::make_shared<DiskHandle>(shared_from_this(), false);
}

std::shared_ptr<Device> Disk::OpenVolume(const DeviceOpenRequest&) {
  return std::make_shared<DiskHandle>(shared_from_this(), true);
}

DeviceResult Disk::ReadBytes(std::uint64_t offset, void* data, DWORD size) {
  const std::uint64_t media = target_->MediaBytes();
  // Subtracting after the first test cannot wrap: with 1000 bytes of media, offset 900 and size
  // 200, only 100 remain and the read is refused. The ~0ull from Base fails here too.
  if (offset > media || media - offset < size) return {ERROR_SECTOR_NOT_FOUND, 0};
  const DWORD error = target_->ReadMedia(offset, data, size);
  return {error, error == ERROR_SUCCESS ? size : 0};
}

DeviceResult Disk::WriteBytes(std::uint64_t offset, const void* data, DWORD size) {
  const std::uint64_t media = target_->MediaBytes();
  if (offset > media || media - offset < size) return {ERROR_SECTOR_NOT_FOUND, 0};
  const DWORD error = target_->WriteMedia(offset, data, size);
  // Label writes call this method directly, so they are counted as well.
  if (error == ERROR_SUCCESS) stats_.bytesWritten += size;
  return {error, error == ERROR_SUCCESS ? size : 0};
}

DeviceResult Disk::PassThrough(bool direct, const void* in, DWORD inSize, void* out, DWORD outSize) {
  // Counted before decoding, so malformed requests count too.
  ++stats_.passThroughs;
  return RunPassThrough(*target_, direct, in, inSize, out, outSize);
}

DeviceResult Disk::Lock(const void* owner) {
  std::lock_guard guard(lockMutex_);
  ++stats_.locks;
  // The owner may lock again and succeeds, but locks are not counted: one Unlock frees it.
  if (busy_ || target_->VolumeBusy() || (lockOwner_ != nullptr && lockOwner_ != owner)) {
    // What a machine that cannot name the holder says.
    SetLastErrorDetail({ErrorDetail::kInUse, "",
                        "The player's disk is in use by the system or by another program. Close what uses it, then "
                        "restore the player again."});
    return {ERROR_ACCESS_DENIED, 0};
  }
  lockOwner_ = owner;
  return {ERROR_SUCCESS, 0};
}

DeviceResult Disk::Unlock(const void* owner) {
  std::lock_guard guard(lockMutex_);
  // Also the answer when nobody holds the lock, since a handle's address is never null.
  if (lockOwner_ != owner) return {ERROR_NOT_LOCKED, 0};
  lockOwner_ = nullptr;
  return {ERROR_SUCCESS, 0};
}

DeviceResult Disk::Dismount() {
  // Looks only at whether the volume is busy; a lock held by a handle neither helps nor hinders,
  // and success changes no state here.
  if (busy_ || target_->VolumeBusy()) return {ERROR_ACCESS_DENIED, 0};
  return {ERROR_SUCCESS, 0};
}

void Disk::ReleaseLock(const void* owner) {
  std::lock_guard guard(lockMutex_);
  if (lockOwner_ == owner) lockOwner_ = nullptr;
}

}  // namespace plat::devices
