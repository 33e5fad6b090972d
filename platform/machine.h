// The machine the program runs on, as seen through the operating-system
// interface, in two parts:
//
// - Host services: the clock, the Windows version and the user's rights, the
//   registry, the named objects and the system's services. Files, folders, threads and events are
//   the host's on every machine (files.h, sync.h) and are not part of it.
// - The device namespace: device opening, drive letters, volumes and their
//   labels, disk interfaces, the USB device tree, and the device-change
//   notifications it announces (device_change.h).
//
// The host machine (the default) is the real Linux system: real time, a
// registry kept in files, a configured version, and the Linux device
// backend (linux/linux_devices.h: the removable SCSI disks that sysfs
// lists, the player in recovery mode over libusb). Tests and the
// emulated-player mode install a simulated machine instead (platform/sim/),
// whose clock is virtual and whose disks are emulated. Both device
// namespaces of disks are built on the shared code of platform/devices/.
//
// Product code never calls a machine directly: it calls the Win32-named
// functions of the interface, which ask CurrentMachine().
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
class RunningObjectTable;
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

// What the machine offers that is not a device. None of these touches a device.
class HostServices {
 public:
  virtual ~HostServices() = default;

  // Never blocks.
  virtual Clock& GetClock() = 0;
  virtual OsVersion Version() = 0;
  virtual bool IsAdministrator() = 0;
  virtual LANGID SystemDefaultLangID() = 0;

  // The per-user hive (HKEY_CURRENT_USER) and the machine-wide hive
  // (HKEY_LOCAL_MACHINE).
  virtual RegistryHive& UserHive() = 0;
  virtual RegistryHive& MachineHive() = 0;
  // The machine's running object table (com.h).
  virtual RunningObjectTable& ObjectTable() = 0;

  // Claims the name of a named mutex. existed is set when the name is claimed
  // already (by this or another process); the claim is then empty. Returns an
  // error code of the interface (ERROR_ACCESS_DENIED: the place where claims
  // are kept cannot be trusted). Does not block.
  virtual DWORD ClaimName(std::wstring_view name, std::unique_ptr<NamedObjectClaim>* claim,
                          bool* existed) = 0;

  // Stops a service of the system by its name (not started again). Returns
  // ERROR_SUCCESS or the Windows error of the step that failed
  // (ERROR_SERVICE_DOES_NOT_EXIST: there is no such service). May block while
  // the service control manager answers.
  virtual DWORD StopService(std::string_view name) = 0;
};

// A library the machine provides by name (on Windows a DLL, such as the ASPI
// layer "WNASPI32.DLL"), with its entry points. Entry points stay valid while
// the library object lives.
class Library {
 public:
  virtual ~Library() = default;
  // The entry point of that name, or null.
  virtual FARPROC Entry(std::string_view name) = 0;
};

// A device of a setup class in the device tree.
struct DeviceNode {
  std::string instanceId;                // "USB\VID_0F7F&PID_0101\KT0123456789AB"
  std::vector<std::string> hardwareIds;  // empty: the device has no such property
};

// The devices of the machine under their Windows names. Every operation may
// be called from any thread. The null namespace (NullDevices) offers nothing.
class DeviceNamespace {
 public:
  virtual ~DeviceNamespace() = default;

  // Opens a device path ("\\.\..." or "\\?\..."). Returns ERROR_SUCCESS and the
  // device, or an error code of the interface: ERROR_FILE_NOT_FOUND for a
  // name that is not there, ERROR_NOT_READY for a drive without a medium, or
  // what the device's opener refuses with. Does not send anything to a device.
  virtual DWORD OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                           std::shared_ptr<Device>* device) = 0;

  // Drive letters present (bit 0 is A:) and the type of one ('A' … 'Z', a
  // DRIVE_* code). Do not touch a device.
  virtual DWORD LogicalDrives() = 0;
  virtual UINT DriveType(wchar_t letter) = 0;
  // Device paths of the present interfaces of a device-interface class.
  virtual std::vector<std::wstring> DeviceInterfaces(const GUID& interfaceClass) = 0;
  // The present devices of a setup class, and the removal of one device with
  // its subtree (a CONFIGRET: CR_NO_SUCH_DEVNODE, or CR_REMOVE_VETOED with
  // the name of who refused). A removal announces the device change.
  virtual std::vector<DeviceNode> DevicesOfClass(const GUID& setupClass) = 0;
  virtual DWORD RemoveDeviceSubtree(const std::string& instanceId, std::wstring* vetoName) = 0;
  // The label of the file system on a drive letter's volume, as the file
  // system driver keeps it: reads (and, to write, writes) the volume's
  // medium. ERROR_* codes of the interface (ERROR_PATH_NOT_FOUND: no such
  // volume, ERROR_UNRECOGNIZED_VOLUME: not a FAT volume).
  virtual DWORD ReadVolumeLabel(wchar_t letter, std::string* label) = 0;
  virtual DWORD WriteVolumeLabel(wchar_t letter, const std::string& label) = 0;

  // Loads a library that reaches the machine's devices (the ASPI layer) by
  // its file name, compared without regard to case. ERROR_MOD_NOT_FOUND when
  // the machine has none of that name (every library on a machine that
  // provides none). Does not touch a device.
  virtual DWORD LoadDeviceLibrary(std::string_view name, std::shared_ptr<Library>* library) {
    (void)name;
    (void)library;
    return ERROR_MOD_NOT_FOUND;
  }
};

// A device namespace with nothing in it: every device name answers
// ERROR_FILE_NOT_FOUND, so no device of the machine is ever touched.
class NullDevices : public DeviceNamespace {
 public:
  DWORD OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                   std::shared_ptr<Device>* device) override;
  DWORD LogicalDrives() override { return 0; }
  UINT DriveType(wchar_t) override { return 1; }  // DRIVE_NO_ROOT_DIR
  std::vector<std::wstring> DeviceInterfaces(const GUID&) override { return {}; }
  std::vector<DeviceNode> DevicesOfClass(const GUID&) override { return {}; }
  DWORD RemoveDeviceSubtree(const std::string& instanceId, std::wstring* vetoName) override;
  DWORD ReadVolumeLabel(wchar_t letter, std::string* label) override;
  DWORD WriteVolumeLabel(wchar_t letter, const std::string& label) override;
};

// A machine: its host services and its device namespace.
class Machine {
 public:
  virtual ~Machine() = default;
  virtual HostServices& Host() = 0;
  virtual DeviceNamespace& Devices() = 0;
};

// The machine in use. Until one is installed it is the host machine.
Machine& CurrentMachine();
// Its two parts.
inline HostServices& CurrentHost() { return CurrentMachine().Host(); }
inline DeviceNamespace& CurrentDevices() { return CurrentMachine().Devices(); }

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
