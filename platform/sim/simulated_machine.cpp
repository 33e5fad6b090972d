#include "platform/sim/simulated_machine.h"

#include "platform/host_machine.h"

#include "platform/device_change.h"
#include "platform/storage.h"
#include "platform/text.h"

namespace plat::sim {

class NameClaim : public NamedObjectClaim {
 public:
  NameClaim(SimulatedMachine* machine, std::wstring name) : machine_(machine), name_(std::move(name)) {}
  ~NameClaim() override { machine_->ReleaseName(name_); }

 private:
  SimulatedMachine* machine_;
  std::wstring name_;
};

SimulatedMachine::SimulatedMachine() = default;

OsVersion SimulatedMachine::Version() {
  std::lock_guard guard(mutex_);
  return version_;
}

void SimulatedMachine::SetVersion(DWORD major, DWORD minor) {
  std::lock_guard guard(mutex_);
  version_.major = major;
  version_.minor = minor;
  version_.platformId = (major == 4 && minor > 0) ? 1 : 2;
  version_.servicePack.clear();
  version_.servicePackMajor = 0;
}

DWORD SimulatedMachine::ClaimName(std::wstring_view name, std::unique_ptr<NamedObjectClaim>* claim,
                                  bool* existed) {
  if (hostNames_) return HostMachine::Instance().ClaimName(name, claim, existed);
  std::lock_guard guard(mutex_);
  const std::wstring key(name);
  *existed = !names_.insert(key).second;
  if (!*existed) *claim = std::make_unique<NameClaim>(this, key);
  return ERROR_SUCCESS;
}

void SimulatedMachine::ReleaseName(const std::wstring& name) {
  std::lock_guard guard(mutex_);
  names_.erase(name);
}

std::wstring SimulatedMachine::DeviceKey(std::wstring_view path) {
  std::wstring key = AsciiUpper(path);
  for (wchar_t& c : key) {
    if (c == L'/') c = L'\\';
  }
  return key;
}

void SimulatedMachine::AttachDevice(std::wstring_view path, DeviceOpener opener) {
  std::lock_guard guard(mutex_);
  devices_[DeviceKey(path)] = std::move(opener);
}

void SimulatedMachine::AttachDevice(std::wstring_view path, std::shared_ptr<Device> device) {
  AttachDevice(path, [device](const DeviceOpenRequest&, std::shared_ptr<Device>* out) {
    *out = device;
    return ERROR_SUCCESS;
  });
}

void SimulatedMachine::DetachDevice(std::wstring_view path) {
  std::lock_guard guard(mutex_);
  devices_.erase(DeviceKey(path));
}

bool SimulatedMachine::HasDevice(std::wstring_view path) {
  std::lock_guard guard(mutex_);
  return devices_.count(DeviceKey(path)) != 0;
}

DWORD SimulatedMachine::OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                                   std::shared_ptr<Device>* device) {
  const std::wstring key = DeviceKey(path);
  DeviceOpener opener;
  std::shared_ptr<SimDisk> disk;
  bool volume = false;
  {
    std::lock_guard guard(mutex_);
    auto it = devices_.find(key);
    if (it != devices_.end()) {
      opener = it->second;
    } else if (floppy_ && key == L"\\\\.\\A:") {
      return ERROR_NOT_READY;  // no disk in the drive
    } else {
      for (const DiskSlot& slot : disks_) {
        if (key == DeviceKey(L"\\\\.\\PhysicalDrive" + std::to_wstring(slot.number)) ||
            key == DeviceKey(slot.disk->InterfacePath())) {
          disk = slot.disk;
          break;
        }
        if (slot.letter != 0 && key == DeviceKey(std::wstring(L"\\\\.\\") + slot.letter + L":")) {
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

DWORD SimulatedMachine::LogicalDrives() {
  std::lock_guard guard(mutex_);
  DWORD bits = floppy_ ? 1u : 0u;
  for (const DiskSlot& slot : disks_) {
    if (slot.letter >= L'A' && slot.letter <= L'Z') bits |= 1u << (slot.letter - L'A');
  }
  return bits;
}

UINT SimulatedMachine::DriveType(wchar_t letter) {
  std::lock_guard guard(mutex_);
  if (letter == L'A' && floppy_) return DRIVE_REMOVABLE;
  for (const DiskSlot& slot : disks_) {
    if (slot.letter == letter) return slot.disk->Identity().removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
  }
  return DRIVE_NO_ROOT_DIR;
}

std::vector<std::wstring> SimulatedMachine::DeviceInterfaces(const GUID& interfaceClass) {
  std::vector<std::wstring> paths;
  if (!(interfaceClass == GUID_DEVINTERFACE_DISK)) return paths;
  std::lock_guard guard(mutex_);
  for (const DiskSlot& slot : disks_) paths.push_back(slot.disk->InterfacePath());
  return paths;
}

int SimulatedMachine::AddDisk(std::shared_ptr<SimDisk> disk, wchar_t letter) {
  int number = 0;
  {
    std::lock_guard guard(mutex_);
    // The lowest free number, as disks come and go.
    for (bool taken = true; taken; ++number) {
      taken = false;
      for (const DiskSlot& slot : disks_) taken = taken || slot.number == number;
      if (!taken) break;
    }
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    disk->SetPresent(true);
    disks_.push_back({std::move(disk), number, letter});
  }
  AnnounceDeviceChange(DBT_DEVICEARRIVAL);
  return number;
}

void SimulatedMachine::RemoveDisk(const std::shared_ptr<SimDisk>& disk) {
  bool removed = false;
  {
    std::lock_guard guard(mutex_);
    for (auto it = disks_.begin(); it != disks_.end(); ++it) {
      if (it->disk == disk) {
        disks_.erase(it);
        removed = true;
        break;
      }
    }
  }
  if (!removed) return;
  disk->SetPresent(false);
  AnnounceDeviceChange(DBT_DEVICEREMOVECOMPLETE);
}

std::vector<DeviceNode> SimulatedMachine::DevicesOfClass(const GUID& setupClass) {
  std::vector<DeviceNode> nodes;
  if (!(setupClass == GUID_DEVCLASS_USB)) return nodes;
  nodes.push_back({kHostControllerId, {"PCI\\VEN_F0F0&DEV_0C01&SUBSYS_00000000&REV_03", "PCI\\VEN_F0F0&DEV_0C01"}});
  nodes.push_back({kRootHubId, {"USB\\ROOT_HUB20&VIDF0F0&PID0C01&REV0003", "USB\\ROOT_HUB20"}});
  std::lock_guard guard(mutex_);
  for (const DiskSlot& slot : disks_) {
    const std::string instance = slot.disk->UsbInstanceId();
    if (!instance.empty()) nodes.push_back({instance, slot.disk->UsbHardwareIds()});
  }
  return nodes;
}

DWORD SimulatedMachine::RemoveDeviceSubtree(const std::string& instanceId, std::wstring* vetoName) {
  const bool everything = instanceId == kHostControllerId || instanceId == kRootHubId;
  std::vector<std::shared_ptr<SimDisk>> removed;
  {
    std::lock_guard guard(mutex_);
    for (const DiskSlot& slot : disks_) {
      const std::string instance = slot.disk->UsbInstanceId();
      if (!instance.empty() && (everything || instance == instanceId)) removed.push_back(slot.disk);
    }
  }
  if (removed.empty() && !everything) return CR_NO_SUCH_DEVNODE;
  for (const auto& disk : removed) {
    if (disk->RemovalVetoed()) {
      if (vetoName) *vetoName = disk->InterfacePath();
      return CR_REMOVE_VETOED;
    }
  }
  for (const auto& disk : removed) RemoveDisk(disk);
  return CR_SUCCESS;
}

std::shared_ptr<SimDisk> SimulatedMachine::DiskWithLetter(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
  std::lock_guard guard(mutex_);
  for (const DiskSlot& slot : disks_) {
    if (slot.letter == letter) return slot.disk;
  }
  return nullptr;
}

DWORD SimulatedMachine::ReadVolumeLabel(wchar_t letter, std::string* label) {
  std::shared_ptr<SimDisk> disk = DiskWithLetter(letter);
  if (!disk) return ERROR_PATH_NOT_FOUND;
  return disk->ReadFatLabel(label);
}

DWORD SimulatedMachine::WriteVolumeLabel(wchar_t letter, const std::string& label) {
  std::shared_ptr<SimDisk> disk = DiskWithLetter(letter);
  if (!disk) return ERROR_PATH_NOT_FOUND;
  return disk->WriteFatLabel(label);
}

}  // namespace plat::sim
