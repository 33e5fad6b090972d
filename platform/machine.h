// The machine the program runs on, as seen through the operating-system
// interface: its clock, its Windows version and the user's rights, its
// registry, its named objects and its devices.
//
// The host machine (the default) is the real Linux system: real time, a
// registry kept in files, a configured version, and no devices until a Linux
// device backend exists. Tests and the emulated-player mode install a
// simulated machine instead (platform/sim/), whose clock is virtual and whose
// devices are emulated. Files, folders, threads and events are the host's in
// both cases.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace plat {

class Device;
struct DeviceOpenRequest;
class RegistryHive;
struct GUID;

struct OsVersion {
  DWORD major = 5;
  DWORD minor = 1;
  DWORD build = 2600;
  DWORD platformId = 2;  // VER_PLATFORM_WIN32_NT
  std::wstring servicePack = L"Service Pack 3";
  DWORD servicePackMajor = 3;
};

// Milliseconds of a monotonic clock. A virtual clock moves only when a sleep
// or a timed-out wait moves it, so that waits of the program cost no real time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual ULONGLONG NowMs() = 0;
  virtual bool IsVirtual() const = 0;
  // Moves a virtual clock forward; a real clock ignores it.
  virtual void Advance(ULONGLONG ms) = 0;
};

// The claim on a name of the single-instance mutex; released when destroyed.
class NamedObjectClaim {
 public:
  virtual ~NamedObjectClaim() = default;
};

// A device of a setup class in the device tree.
struct DeviceNode {
  std::string instanceId;                // "USB\VID_0F7F&PID_0101\KT0123456789AB"
  std::vector<std::string> hardwareIds;  // empty: the device has no such property
};

class Machine {
 public:
  virtual ~Machine() = default;

  virtual Clock& GetClock() = 0;
  virtual OsVersion Version() = 0;
  virtual bool IsAdministrator() = 0;
  virtual LANGID SystemDefaultLangID() = 0;

  // The per-user hive (HKEY_CURRENT_USER) and the machine-wide hive
  // (HKEY_LOCAL_MACHINE).
  virtual RegistryHive& UserHive() = 0;
  virtual RegistryHive& MachineHive() = 0;

  // Claims the name of a named mutex. existed is set when the name is claimed
  // already (by this or another process); the claim is then empty. Returns an
  // error code of the interface.
  virtual DWORD ClaimName(std::wstring_view name, std::unique_ptr<NamedObjectClaim>* claim,
                          bool* existed) = 0;

  // Opens a device path ("\\.\..." or "\\?\..."). Returns ERROR_SUCCESS and the
  // device, or an error code of the interface.
  virtual DWORD OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                           std::shared_ptr<Device>* device) = 0;

  // Drive letters present (bit 0 is A:) and the type of one ('A' … 'Z').
  virtual DWORD LogicalDrives() = 0;
  virtual UINT DriveType(wchar_t letter) = 0;
  // Device paths of the present interfaces of a device-interface class.
  virtual std::vector<std::wstring> DeviceInterfaces(const GUID& interfaceClass) = 0;
  // The present devices of a setup class, and the removal of one device with
  // its subtree (a CONFIGRET; a refusal names who refused). A machine
  // without a device tree has no such devices.
  virtual std::vector<DeviceNode> DevicesOfClass(const GUID&) { return {}; }
  virtual DWORD RemoveDeviceSubtree(const std::string& instanceId, std::wstring* vetoName);
  // The label of the file system on a drive letter's volume, as the file
  // system driver keeps it. ERROR_* codes of the interface.
  virtual DWORD ReadVolumeLabel(wchar_t letter, std::string* label);
  virtual DWORD WriteVolumeLabel(wchar_t letter, const std::string& label);
};

// The machine in use. Until one is installed it is the host machine.
Machine& CurrentMachine();

// Installs a machine for the life of the object (tests, emulated-player mode)
// and restores the previous one afterwards. Install before any thread of the
// program uses the interface.
class ScopedMachine {
 public:
  explicit ScopedMachine(Machine& machine);
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

 private:
  Machine* previous_;
};

}  // namespace plat
