/*
 * Keeps attached openers and disks in two collections behind one mutex and resolves device names
 * against them. Names are normalized to keys on both sides, when something is added and when it is
 * opened, so lookups are plain comparisons. Methods hold the mutex while they search or change the
 * collections, then release it before running openers, announcing changes or reading labels.
 * Shared pointers copied out under the mutex keep a disk alive for that later work.
 */
#include "platform/devices/disk_set.h"

#include "platform/device_change.h"
#include "platform/storage.h"
#include "platform/text.h"

namespace plat::devices {

// Stored and requested names must both pass through here to match: //./physicaldrive1 becomes
// \\.\PHYSICALDRIVE1.
std::wstring DiskSet::DeviceKey(std::wstring_view path) {
  std::wstring key = AsciiUpper(path);
  for (wchar_t& c : key) {
    if (c == L'/') c = L'\\';
  }
  return key;
}

void DiskSet::AttachDevice(std::wstring_view path, DeviceOpener opener) {
  std::lock_guard guard(mutex_);
  // Attaching under an equivalent name replaces the earlier opener.
  devices_[DeviceKey(path)] = std::move(opener);
}

void DiskSet::AttachDevice(std::wstring_view path, std::shared_ptr<Device> device) {
  // The lambda's copy of the pointer keeps the device alive while it is attached. The mutex is not
  // recursive, so locking is left to the other overload.
  AttachDevice(path, [device](const DeviceOpenRequest&, std::shared_ptr<Device>* out) {
    *out = device;
    return ERROR_SUCCESS;
  });
}

void DiskSet::DetachDevice(std::wstring_view path) {
  std::lock_guard guard(mutex_);
  devices_.erase(DeviceKey(path));
}

bool DiskSet::HasDevice(std::wstring_view path) {
  std::lock_guard guard(mutex_);
  return devices_.count(DeviceKey(path)) != 0;
}

// Attached devices are looked up first, then the empty floppy drive, then the disks, so an opener
// can take over a name that a disk also has.
DWORD DiskSet::OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                          std::shared_ptr<Device>* device) {
  const std::wstring key = DeviceKey(path);
  DeviceOpener opener;
  std::shared_ptr<Disk> disk;
  bool volume = false;
  {
    std::lock_guard guard(mutex_);
    auto it = devices_.find(key);
    if (it != devices_.end()) {
      // The opener is copied because DetachDevice may erase the map entry once the lock is
      // released.
      opener = it->second;
    } else if (floppy_ && key == L"\\\\.\\A:") {
      return ERROR_NOT_READY;  // no disk in the drive
    } else {
      for (const DiskSlot& slot : disks_) {
        if (key == slot.driveKey || key == slot.interfaceKey) {
          disk = slot.disk;
          break;
        }
        // A disk without a letter has an empty volumeKey, which an empty path would otherwise
        // match.
        if (slot.letter != 0 && key == slot.volumeKey) {
          disk = slot.disk;
          volume = true;
          break;
        }
      }
      if (!disk) return ERROR_FILE_NOT_FOUND;
    }
  }
  if (opener) return opener(request, device);  // outside the lock: an opener may call back
  *device = volume ? disk->OpenVolume(request) : disk->OpenDisk(request);
  return ERROR_SUCCESS;
}

DWORD DiskSet::LogicalDrives() {
  std::lock_guard guard(mutex_);
  DWORD bits = floppy_ ? 1u : 0u;
  for (const DiskSlot& slot : disks_) {
    // Bit 0 stands for A, so a disk on E sets bit 4, value 16. The range test keeps the shift
    // between 0 and 25.
    if (slot.letter >= L'A' && slot.letter <= L'Z') bits |= 1u << (slot.letter - L'A');
  }
  return bits;
}

UINT DiskSet::DriveType(wchar_t letter) {
  std::lock_guard guard(mutex_);
  // The floppy drive takes precedence over a disk lettered A, as it does in OpenDevice.
  if (letter == L'A' && floppy_) return DRIVE_REMOVABLE;
  for (const DiskSlot& slot : disks_) {
    if (slot.letter == letter) return slot.disk->Identity().removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
  }
  return DRIVE_NO_ROOT_DIR;
}

std::vector<std::wstring> DiskSet::DeviceInterfaces(const GUID& interfaceClass) {
  std::vector<std::wstring> paths;
  if (!(interfaceClass == GUID_DEVINTERFACE_DISK)) return paths;
  std::lock_guard guard(mutex_);
  for (const DiskSlot& slot : disks_) paths.push_back(slot.disk->InterfacePath());
  return paths;
}

void DiskSet::AddEmptyFloppyDrive() {
  std::lock_guard guard(mutex_);
  floppy_ = true;
}

int DiskSet::AddDisk(std::shared_ptr<Disk> disk, wchar_t letter) {
  int number = 0;
  {
    std::lock_guard guard(mutex_);
    // The lowest free number, as disks come and go.
    for (bool taken = true; taken; ++number) {
      taken = false;
      for (const DiskSlot& slot : disks_) taken = taken || slot.number == number;
      // Leaving by break skips the loop's increment. With numbers 0 and 2 in use, 0 is found
      // taken, 1 is free, and number stays 1.
      if (!taken) break;
    }
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    // The disk is marked present before its slot is added, so an open cannot find it in the list
    // while it is still marked absent.
    disk->SetPresent(true);
    DiskSlot slot{std::move(disk), number, letter, {}, {}, {}};
    slot.driveKey = DeviceKey(L"\\\\.\\PhysicalDrive" + std::to_wstring(number));
    // The pointer has been moved into the slot, so the disk must be reached through slot.disk from
    // here on.
    slot.interfaceKey = DeviceKey(slot.disk->InterfacePath());
    if (letter != 0) slot.volumeKey = DeviceKey(std::wstring(L"\\\\.\\") + letter + L":");
    disks_.push_back(std::move(slot));
  }
  // Announced after the lock is released, since a listener that calls back into this set would
  // otherwise deadlock.
  AnnounceDeviceChange(DBT_DEVICEARRIVAL);
  if (letter != 0) VolumeArrived(letter);
  return number;
}

void DiskSet::RemoveDisk(const std::shared_ptr<Disk>& disk) {
  bool removed = false;
  {
    std::lock_guard guard(mutex_);
    for (auto it = disks_.begin(); it != disks_.end(); ++it) {
      if (it->disk == disk) {
        // Erasing under the lock lets only one of two concurrent removals succeed; the other
        // returns without a second announcement. It also stops new opens before the disk is marked
        // absent.
        disks_.erase(it);
        removed = true;
        break;
      }
    }
  }
  if (!removed) return;
  disk->SetPresent(false);
  AnnounceDeviceChange(DBT_DEVICEREMOVECOMPLETE);
  DiskLeft();
}

std::vector<DiskSet::PresentDisk> DiskSet::PresentDisks() {
  std::lock_guard guard(mutex_);
  std::vector<PresentDisk> present;
  for (const DiskSlot& slot : disks_) present.push_back({slot.disk, slot.number, slot.letter});
  return present;
}

std::vector<DeviceNode> DiskSet::DevicesOfClass(const GUID& setupClass) {
  std::vector<DeviceNode> nodes;
  if (!(setupClass == GUID_DEVCLASS_USB)) return nodes;
  nodes.push_back({kHostControllerId, {"PCI\\VEN_F0F0&DEV_0C01&SUBSYS_00000000&REV_03", "PCI\\VEN_F0F0&DEV_0C01"}});
  nodes.push_back({kRootHubId, {"USB\\ROOT_HUB20&VIDF0F0&PID0C01&REV0003", "USB\\ROOT_HUB20"}});
  std::lock_guard guard(mutex_);
  for (const DiskSlot& slot : disks_) {
    const std::string instance = slot.disk->UsbInstanceId();
    // An empty instance id keeps a disk out of the USB tree, and RemoveDeviceSubtree skips it by
    // the same test.
    if (!instance.empty()) nodes.push_back({instance, slot.disk->UsbHardwareIds()});
  }
  return nodes;
}

DWORD DiskSet::RemoveDeviceSubtree(const std::string& instanceId, std::wstring* vetoName) {
  const bool everything = instanceId == kHostControllerId || instanceId == kRootHubId;
  // Disks are collected first because RemoveDisk takes the mutex itself and changes the list being
  // walked.
  std::vector<std::shared_ptr<Disk>> removed;
  {
    std::lock_guard guard(mutex_);
    for (const DiskSlot& slot : disks_) {
      const std::string instance = slot.disk->UsbInstanceId();
      if (!instance.empty() && (everything || instance == instanceId)) removed.push_back(slot.disk);
    }
  }
  // Removing the hub or controller succeeds even with no USB disk present; an unknown device id
  // does not.
  if (removed.empty() && !everything) return CR_NO_SUCH_DEVNODE;
  // Vetoes are asked of all collected disks before the first removal, so a refusal leaves them all
  // in place.
  for (const auto& disk : removed) {
    if (disk->RemovalVetoed()) {
      if (vetoName) *vetoName = disk->InterfacePath();
      return CR_REMOVE_VETOED;
    }
  }
  for (const auto& disk : removed) RemoveDisk(disk);
  return CR_SUCCESS;
}

std::shared_ptr<Disk> DiskSet::DiskWithLetter(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
  std::lock_guard guard(mutex_);
  for (const DiskSlot& slot : disks_) {
    if (slot.letter == letter) return slot.disk;
  }
  return nullptr;
}

DWORD DiskSet::ReadVolumeLabel(wchar_t letter, std::string* label) {
  // The returned pointer keeps the disk object alive during the read, even if RemoveDisk runs
  // meanwhile.
  std::shared_ptr<Disk> disk = DiskWithLetter(letter);
  if (!disk) return ERROR_PATH_NOT_FOUND;
  return disk->ReadFatLabel(label);
}

DWORD DiskSet::WriteVolumeLabel(wchar_t letter, const std::string& label) {
  std::shared_ptr<Disk> disk = DiskWithLetter(letter);
  if (!disk) return ERROR_PATH_NOT_FOUND;
  return disk->WriteFatLabel(label);
}

}  // namespace plat::devices
