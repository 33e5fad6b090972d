// The simulated machine: what tests and the emulated-player mode install in
// place of the real world (platform/machine.h).
//
// Host services:
// - A virtual clock: sleeps, waits and timeouts advance it and take no real
//   time (see platform/sync.h for when a wait may move it).
// - A configurable Windows version, administrator right and system language.
// - In-memory registry hives.
// - Named mutexes within the process, so a test can play a second instance.
// - Services by name: none unless a test adds one; every stop asked is
//   recorded, so a test sees which names the program asked to stop.
// - A running object table, and a shell that asks the AutoPlay cancellers
//   registered there whenever a volume appears (simulated_shell.h).
//
// As Windows 98 or Me (a version 4.x of the Windows 9x family) it also has
// the ASPI layer "WNASPI32.DLL" (sim_aspi.h), the VWIN32 device
// (sim_vwin32.h), and for each disk with a drive letter its key under
// HKEY_LOCAL_MACHINE\Enum\SCSI, kept in step with the disks as they come
// and go.
//
// Its device namespace is the shared one of disks and named devices
// (platform/devices/disk_set.h); the simulation only brings the targets:
// the emulated player (emulator/player_world.h) or plain disks
// (plain_disk.h), wired in as disks (sim_disk.h) or attached by name.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"
#include "platform/devices/disk_set.h"
#include "platform/machine.h"
#include "platform/registry_hive.h"
#include "platform/running_object_table.h"
#include "platform/sim/sim_aspi.h"
#include "platform/sim/sim_disk.h"
#include "platform/sim/sim_vwin32.h"
#include "platform/sim/simulated_shell.h"
#include "platform/sim/virtual_clock.h"

namespace plat::sim {

class SimulatedMachine : public Machine, public HostServices, public devices::DiskSet {
 public:
  SimulatedMachine();

  HostServices& Host() override { return *this; }
  DeviceNamespace& Devices() override { return *this; }

  Clock& GetClock() override { return clock_; }
  OsVersion Version() override;
  bool IsAdministrator() override { return administrator_.load(); }
  LANGID SystemDefaultLangID() override { return language_.load(); }
  RegistryHive& UserHive() override { return user_; }
  RegistryHive& MachineHive() override { return machine_; }
  RunningObjectTable& ObjectTable() override { return objects_; }
  DWORD ClaimName(std::wstring_view name, std::unique_ptr<NamedObjectClaim>* claim,
                  bool* existed) override;
  // Records the name; answers what the service's stop was set to answer, or
  // ERROR_SERVICE_DOES_NOT_EXIST for a name the machine has no service of.
  DWORD StopService(std::string_view name) override;

  // A service of that name (compared without regard to ASCII case) whose
  // stop answers the code given (ERROR_SUCCESS: it stops).
  void AddService(const std::string& name, DWORD stopAnswer);
  // The names given to StopService, in the order asked.
  std::vector<std::string> ServiceStopsAsked();

  void SetVersion(DWORD major, DWORD minor);
  void SetBuildNumber(DWORD build);
  void SetAdministrator(bool administrator) { administrator_ = administrator; }
  void SetSystemLanguage(LANGID language) { language_ = language; }
  // Named mutexes claimed on the host instead, so that two processes that
  // each simulate a machine still see each other (the emulated-player mode).
  void ShareNamesWithHost(bool share) { hostNames_ = share; }

  // The Windows 9x family (platform id 1): the ASPI layer, VWIN32 and the
  // SCSI enumeration keys are present.
  bool Windows9x();
  // Whether the ASPI layer is installed at all (it is, by default).
  void SetAspiInstalled(bool installed);
  SimAspi& Aspi() { return aspi_; }
  SimVwin32& Vwin32() { return *vwin32_; }
  DWORD LoadDeviceLibrary(std::string_view name, std::shared_ptr<Library>* library) override;
  // The registry key of a disk under HKEY_LOCAL_MACHINE\Enum\SCSI: vendor
  // (8 characters), product (16) and the first character of the revision,
  // blanks as '_'.
  static std::wstring ScsiEnumName(const devices::DiskIdentity& identity);
  static constexpr const wchar_t* kScsiEnumKey = L"Enum\\SCSI";

  VirtualClock& Time() { return clock_; }
  // What the shell did when volumes appeared.
  SimulatedShell& Shell() { return shell_; }

 protected:
  void VolumeArrived(wchar_t letter) override;
  void DiskLeft() override;

 private:
  friend class NameClaim;
  void ReleaseName(const std::wstring& name);
  // Rewrites the SCSI enumeration keys from the disks present (none outside
  // the Windows 9x family), and attaches or detaches VWIN32.
  void SyncWindows9x();

  VirtualClock clock_;
  std::atomic<bool> administrator_{true};
  std::atomic<bool> hostNames_{false};
  std::atomic<LANGID> language_{0x0409};
  std::mutex mutex_;
  OsVersion version_;
  MemoryHive user_;
  MemoryHive machine_;
  RunningObjectTable objects_;
  SimulatedShell shell_{machine_, objects_};
  std::set<std::wstring> names_;
  std::map<std::string, DWORD> services_;  // by lower-case name: the stop's answer
  std::vector<std::string> stopsAsked_;
  SimAspi aspi_{*this};
  std::shared_ptr<SimVwin32> vwin32_ = std::make_shared<SimVwin32>(*this, aspi_);
  std::atomic<bool> aspiInstalled_{true};
  std::mutex enumMutex_;
  std::vector<std::wstring> enumKeys_;  // the keys SyncWindows9x made, children first
};

}  // namespace plat::sim
