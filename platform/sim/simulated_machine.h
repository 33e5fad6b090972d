// The simulated machine: what tests and the emulated-player mode install in
// place of the real world (platform/machine.h).
//
// - A virtual clock: sleeps, waits and timeouts advance it and take no real
//   time (see platform/sync.h for when a wait may move it).
// - A configurable Windows version, administrator right and system language.
// - In-memory registry hives.
// - Named mutexes within the process, so a test can play a second instance.
// - Devices by path: a backend (the emulated player, test doubles) attaches
//   an opener under a device name such as "\\.\E:" or "\\.\PhysicalDrive1";
//   opens of other device names fail with ERROR_FILE_NOT_FOUND.
// - Disks (sim_disk.h): each gets the next "\\.\PhysicalDriveN", its
//   disk-interface path and, when given one, a drive letter with its volume;
//   drive A: can be a floppy drive without a disk. Adding and removing a
//   disk announces the device change.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/device.h"
#include "platform/machine.h"
#include "platform/registry_hive.h"
#include "platform/sim/sim_disk.h"
#include "platform/sim/virtual_clock.h"

namespace plat::sim {


class SimulatedMachine : public Machine {
 public:
  // Answers an open of a device name: ERROR_SUCCESS and the device, or an
  // error code (a volume held by another program, access denied, ...).
  using DeviceOpener =
      std::function<DWORD(const DeviceOpenRequest& request, std::shared_ptr<Device>* device)>;

  SimulatedMachine();

  Clock& GetClock() override { return clock_; }
  OsVersion Version() override;
  bool IsAdministrator() override { return administrator_.load(); }
  LANGID SystemDefaultLangID() override { return language_.load(); }
  RegistryHive& UserHive() override { return user_; }
  RegistryHive& MachineHive() override { return machine_; }
  DWORD ClaimName(std::wstring_view name, std::unique_ptr<NamedObjectClaim>* claim,
                  bool* existed) override;
  DWORD OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                   std::shared_ptr<Device>* device) override;

  void SetVersion(DWORD major, DWORD minor);
  void SetAdministrator(bool administrator) { administrator_ = administrator; }
  void SetSystemLanguage(LANGID language) { language_ = language; }
  // Named mutexes claimed on the host instead, so that two processes that
  // each simulate a machine still see each other (the emulated-player mode).
  void ShareNamesWithHost(bool share) { hostNames_ = share; }

  // Device names compare without regard to case; '/' and '\' are the same.
  void AttachDevice(std::wstring_view path, DeviceOpener opener);
  // A device that every open reaches (shared by all its handles).
  void AttachDevice(std::wstring_view path, std::shared_ptr<Device> device);
  void DetachDevice(std::wstring_view path);
  bool HasDevice(std::wstring_view path);

  DWORD LogicalDrives() override;
  UINT DriveType(wchar_t letter) override;
  std::vector<std::wstring> DeviceInterfaces(const GUID& interfaceClass) override;
  // The USB class holds the host controller (a PCI device), its root hub and
  // one device per USB disk; removing a USB device takes its disk out of
  // the machine, removing the hub or the controller every USB disk.
  std::vector<DeviceNode> DevicesOfClass(const GUID& setupClass) override;
  DWORD RemoveDeviceSubtree(const std::string& instanceId, std::wstring* vetoName) override;
  // The label of a FAT volume: the volume-label entry of its root directory;
  // writing it also fills the boot sector's label field.
  DWORD ReadVolumeLabel(wchar_t letter, std::string* label) override;
  DWORD WriteVolumeLabel(wchar_t letter, const std::string& label) override;

  // Adds a disk (letter 0: no volume letter); returns its disk number.
  int AddDisk(std::shared_ptr<SimDisk> disk, wchar_t letter);
  // Takes a disk out of the machine; its handles stop working.
  void RemoveDisk(const std::shared_ptr<SimDisk>& disk);
  // Drive A: as a floppy drive with no disk in it.
  void AddEmptyFloppyDrive() { floppy_ = true; }

  VirtualClock& Time() { return clock_; }
  static std::wstring DeviceKey(std::wstring_view path);
  static constexpr const char* kHostControllerId = "PCI\\VEN_F0F0&DEV_0C01&SUBSYS_00000000&REV_03\\3&21436425&0&EF";
  static constexpr const char* kRootHubId = "USB\\ROOT_HUB20\\4&2A7F1D2B&0";

 private:
  friend class NameClaim;
  void ReleaseName(const std::wstring& name);
  std::shared_ptr<SimDisk> DiskWithLetter(wchar_t letter);

  VirtualClock clock_;
  std::atomic<bool> administrator_{true};
  std::atomic<bool> hostNames_{false};
  std::atomic<LANGID> language_{0x0409};
  std::mutex mutex_;
  OsVersion version_;
  MemoryHive user_;
  MemoryHive machine_;
  std::set<std::wstring> names_;
  std::map<std::wstring, DeviceOpener> devices_;
  struct DiskSlot {
    std::shared_ptr<SimDisk> disk;
    int number;
    wchar_t letter;
  };
  std::vector<DiskSlot> disks_;
  bool floppy_ = false;
};

}  // namespace plat::sim
