// One disk of a device namespace: what stands behind "\\.\PhysicalDriveN",
// its disk-interface path and the volume "\\.\X:" on it, for any backend
// whose disk answers SCSI commands and reads and writes its medium
// (scsi_target.h).
//
// - Pass-through requests (buffered and direct) are decoded from their bytes
//   (pass_through.h) and delivered to the disk's SCSI target; a request that
//   never completes fails after its own timeout.
// - Geometry and drive-layout controls (disk_layout.cpp): setting a layout
//   writes the partition table into sector 0.
// - The storage property query (storage_property.cpp): vendor, product,
//   revision and serial texts.
// - The volume is partition 1 of a valid partition table, else the whole
//   disk; it can be locked (by one handle), unlocked and dismounted, and can
//   be held busy by another program. Its FAT label (fat_label.cpp).
// - Once the disk has left the machine, every request fails with
//   ERROR_DEVICE_NOT_CONNECTED.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/devices/scsi_target.h"
#include "platform/storage.h"

namespace plat::devices {

struct DiskIdentity {
  std::string vendor;    // INQUIRY vendor, as the disk reports it
  std::string product;   // INQUIRY product
  std::string revision;
  std::string serial;
  bool removable = true;
  std::string bus = "usbstor";  // first part of the interface path
};

class Disk : public std::enable_shared_from_this<Disk> {
 public:
  Disk(DiskIdentity identity, std::shared_ptr<ScsiTarget> target);

  const DiskIdentity& Identity() const { return identity_; }
  ScsiTarget& Target() { return *target_; }
  // "\\?\usbstor#disk&ven_orvex&prod_kivo&rev_1.00#serial&0#{53f56307-…}".
  std::wstring InterfacePath() const;
  // The USB device the disk belongs to ("USB\VID_xxxx&PID_yyyy\SERIAL") and
  // its hardware ids; empty for a disk that is not on USB (usb_ids.h).
  std::string UsbInstanceId() const;
  std::vector<std::string> UsbHardwareIds() const;
  // Another program holds the disk: a removal request is refused.
  bool RemovalVetoed() const { return target_->VetoesRemoval(); }

  std::shared_ptr<Device> OpenDisk(const DeviceOpenRequest& request);
  std::shared_ptr<Device> OpenVolume(const DeviceOpenRequest& request);

  // The disk leaves the machine (or comes back): open handles stop working.
  void SetPresent(bool present) { present_ = present; }
  bool Present() const { return present_; }
  // Another program holds the volume: lock and dismount fail.
  void SetVolumeBusy(bool busy) { busy_ = busy; }

  DISK_GEOMETRY Geometry();
  // The FAT label of the volume (fat_label.cpp).
  DWORD ReadFatLabel(std::string* label);
  DWORD WriteFatLabel(const std::string& label);
  // Sector range of the volume: partition 1 when the table is valid.
  void VolumeExtent(std::uint64_t* firstByte, std::uint64_t* bytes);

  // What reached the disk, for tests that prove nothing touched it.
  struct Activity {
    std::atomic<std::uint64_t> bytesWritten{0};  // through handles
    std::atomic<int> passThroughs{0};
    std::atomic<int> layoutChanges{0};
    std::atomic<int> locks{0};
  };
  Activity& Stats() { return stats_; }
  // Handles on the disk or its volume that are open now: a program that
  // forgets one keeps a device busy that may have left long ago.
  int OpenHandles() const { return openHandles_.load(); }
  void HandleOpened() { ++openHandles_; }
  void HandleClosed() { --openHandles_; }

  // Used by the handles.
  DeviceResult PassThrough(bool direct, const void* in, DWORD inSize, void* out, DWORD outSize);
  DeviceResult GeometryControl(void* out, DWORD outSize);
  DeviceResult QueryProperty(const void* in, DWORD inSize, void* out, DWORD outSize);
  DeviceResult GetLayout(void* out, DWORD outSize);
  DeviceResult SetLayout(const void* in, DWORD inSize);
  DeviceResult DeleteLayout();
  DeviceResult Lock(const void* owner);
  DeviceResult Unlock(const void* owner);
  DeviceResult Dismount();
  void ReleaseLock(const void* owner);
  DeviceResult ReadBytes(std::uint64_t offset, void* data, DWORD size);
  DeviceResult WriteBytes(std::uint64_t offset, const void* data, DWORD size);

 private:
  DiskIdentity identity_;
  std::shared_ptr<ScsiTarget> target_;
  std::atomic<bool> present_{true};
  std::atomic<bool> busy_{false};
  std::mutex lockMutex_;
  const void* lockOwner_ = nullptr;
  Activity stats_;
  std::atomic<int> openHandles_{0};
};

}  // namespace plat::devices
