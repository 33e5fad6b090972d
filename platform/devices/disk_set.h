// The device namespace of a machine whose devices are disks and named
// devices (machine.h): what the simulated machine offers today, and what a
// real backend offers once it has found its disks.
//
// - Named devices: an opener attached under a device name such as
//   "\\.\StMp3RecDevice0" answers its opens (names compare without regard to
//   case; '/' and '\' are the same).
// - Disks (disk.h): each gets the lowest free "\\.\PhysicalDriveN", its
//   disk-interface path (listed for GUID_DEVINTERFACE_DISK) and, when given
//   one, a drive letter with its volume, whose type follows the disk's
//   removability; drive A: can be a floppy drive without a disk. Adding and
//   removing a disk announces the device change.
// - The USB device tree (GUID_DEVCLASS_USB): a host controller (a PCI
//   device), its root hub and one USB device per USB disk; removing a USB
//   device takes its disk out, removing the hub or the controller every USB
//   disk, unless a disk's target vetoes it.
// - Volume labels: the FAT label of the volume on a drive letter.
//
// Opens of other names fail with ERROR_FILE_NOT_FOUND.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/devices/disk.h"
#include "platform/machine.h"

namespace plat::devices {

class DiskSet : public DeviceNamespace {
 public:
  // Answers an open of a device name: ERROR_SUCCESS and the device, or an
  // error code (a volume held by another program, access denied, ...).
  using DeviceOpener =
      std::function<DWORD(const DeviceOpenRequest& request, std::shared_ptr<Device>* device)>;

  DWORD OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                   std::shared_ptr<Device>* device) override;
  DWORD LogicalDrives() override;
  UINT DriveType(wchar_t letter) override;
  std::vector<std::wstring> DeviceInterfaces(const GUID& interfaceClass) override;
  std::vector<DeviceNode> DevicesOfClass(const GUID& setupClass) override;
  DWORD RemoveDeviceSubtree(const std::string& instanceId, std::wstring* vetoName) override;
  // The label of a FAT volume: the volume-label entry of its root directory;
  // writing it also fills the boot sector's label field.
  DWORD ReadVolumeLabel(wchar_t letter, std::string* label) override;
  DWORD WriteVolumeLabel(wchar_t letter, const std::string& label) override;

  void AttachDevice(std::wstring_view path, DeviceOpener opener);
  // A device that every open reaches (shared by all its handles).
  void AttachDevice(std::wstring_view path, std::shared_ptr<Device> device);
  void DetachDevice(std::wstring_view path);
  bool HasDevice(std::wstring_view path);

  // Adds a disk (letter 0: no volume letter); returns its disk number.
  int AddDisk(std::shared_ptr<Disk> disk, wchar_t letter);
  // Takes a disk out of the machine; its handles stop working.
  void RemoveDisk(const std::shared_ptr<Disk>& disk);
  // Drive A: as a floppy drive with no disk in it.
  void AddEmptyFloppyDrive();

  // The disks present, in the order they were added, with their numbers and
  // drive letters (0: none).
  struct PresentDisk {
    std::shared_ptr<Disk> disk;
    int number;
    wchar_t letter;
  };
  std::vector<PresentDisk> PresentDisks();

  // The key a device name is found by: upper case, '\' separators.
  static std::wstring DeviceKey(std::wstring_view path);
  static constexpr const char* kHostControllerId = "PCI\\VEN_F0F0&DEV_0C01&SUBSYS_00000000&REV_03\\3&21436425&0&EF";
  static constexpr const char* kRootHubId = "USB\\ROOT_HUB20\\4&2A7F1D2B&0";

 protected:
  // A disk with a drive letter has been added: its volume has appeared
  // (after the device change was announced, outside the set's lock).
  virtual void VolumeArrived(wchar_t /*letter*/) {}
  // A disk has been taken out (after the device change was announced,
  // outside the set's lock).
  virtual void DiskLeft() {}

 private:
  std::shared_ptr<Disk> DiskWithLetter(wchar_t letter);

  std::mutex mutex_;
  std::map<std::wstring, DeviceOpener> devices_;
  struct DiskSlot {
    std::shared_ptr<Disk> disk;
    int number;
    wchar_t letter;
    // The names it opens by, as DeviceKey gives them, made once when it is
    // added rather than at every open: the physical drive, the interface
    // path and the volume (empty without a letter).
    std::wstring driveKey, interfaceKey, volumeKey;
  };
  std::vector<DiskSlot> disks_;
  bool floppy_ = false;
};

}  // namespace plat::devices
