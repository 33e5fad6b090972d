// The real machine the program runs on: Linux, or Windows.
//
// - Clock: the monotonic clock.
// - Version: on Linux 5.1 build 2600 (Windows XP), on Windows the system's
//   own; on both, KIVO_WINDOWS_VERSION ("major.minor", for example "6.0")
//   overrides it.
// - Administrator (may restore): on Linux the effective user is root, or may
//   open every node of every connected player for reading and writing
//   (linux/node_access.h; the package's udev rule grants that), with no
//   player connected yes; on Windows the user's token passes an access check
//   against the built-in Administrators group.
// - Language: the one the program chose for its texts (SetUserLanguage:
//   --lang, LANGUAGE, ..., app/language.h), else the system's default on
//   Windows, else from LC_ALL, LC_MESSAGES or LANG ("de_DE.UTF-8" → 0x0407).
// - Registry: on Windows the system's registry (system_hive.h); on Linux the
//   per-user hive in $XDG_CONFIG_HOME/kivotumbra-reset/user.reg
//   (~/.config when unset), the machine-wide hive in
//   /etc/kivotumbra-reset/machine.reg; KIVO_USER_REGISTRY and
//   KIVO_MACHINE_REGISTRY name other files.
// - Named mutex: on Windows a named mutex of the session; on Linux an
//   exclusive lock on a file in the user's private folder (in
//   $XDG_RUNTIME_DIR when it is the user's own, else in /tmp, so that runs
//   with different temporary folders meet at one lock; in $TMPDIR only where
//   /tmp cannot hold it), opened without following links, so the claim ends
//   with the process and no other user can take or redirect it first.
// - Services: on Windows the service control manager stops one; Linux has
//   none of the player maker's (ERROR_SERVICE_DOES_NOT_EXIST).
// - Devices, drive letters, device interfaces: on Linux the machine's
//   removable SCSI disks (linux/linux_devices.h); a fixed disk is never
//   offered. The system's part is chosen by the build: host_machine_linux.cpp
//   or host_machine_windows.cpp, and platform/os/ below them.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "platform/machine.h"
#include "platform/registry_hive.h"
#include "platform/running_object_table.h"

namespace plat {

namespace linux_devices {
class LinuxDevices;
struct SysfsDisk;
}  // namespace linux_devices

class HostMachine : public Machine, public HostServices {
 public:
  static HostMachine& Instance();

  HostServices& Host() override { return *this; }
  DeviceNamespace& Devices() override { return *devices_; }
  // Only the player on this USB port stays in sight (linux_devices.h; on
  // Windows the players are not told apart by their port).
  void KeepOnlyUsbPort(const std::string& port);
  // The players on these USB ports are left alone (linux_devices.h).
  void LeaveOutUsbPorts(const std::set<std::string>& ports);
  bool UsbPortLeftOut(const std::string& port);
  // The sysfs disk of a drive letter the Linux backend gave (false on Windows).
  bool DiskOfLetter(wchar_t letter, linux_devices::SysfsDisk* disk);

  Clock& GetClock() override;
  OsVersion Version() override;
  bool IsAdministrator() override;
  LANGID SystemDefaultLangID() override;
  // The language the program chose at its start for every text it shows,
  // which SystemDefaultLangID answers from then on (0: the locale's again).
  // Chosen once, so that the window, the console, the emulated machine and
  // the resource libraries all speak the same language.
  void SetUserLanguage(LANGID language) { userLanguage_.store(language); }
  RegistryHive& UserHive() override;
  RegistryHive& MachineHive() override;
  // Nothing on Linux asks the objects registered here.
  RunningObjectTable& ObjectTable() override { return objects_; }
  DWORD ClaimName(std::wstring_view name, std::unique_ptr<NamedObjectClaim>* claim,
                  bool* existed) override;
  DWORD StopService(std::string_view name) override;

  // The files of the Linux hives (empty on Windows, whose registry they are not).
  static std::string UserHivePath();
  static std::string MachineHivePath();
  // "de_DE.UTF-8" → 0x0407; unknown or "C" → 0x0409.
  static LANGID LangIdFromLocale(std::string_view locale);
  // The same, but 0 for a locale the table does not know ("C", "xx").
  static LANGID LocaleLangId(std::string_view locale);
  // "5.1" → 5, 1; false when the text is not two numbers.
  static bool ParseVersion(std::string_view text, DWORD* major, DWORD* minor);
  // The lock file of a named mutex; empty when the private folder cannot be
  // used, and on Windows, whose named mutexes are no files.
  static std::string LockFileFor(std::wstring_view name);

 private:
  // The system's part (host_machine_linux.cpp, host_machine_windows.cpp)
  // makes the hives and the devices.
  HostMachine();
  std::unique_ptr<RegistryHive> user_;
  std::unique_ptr<RegistryHive> machine_;
  RunningObjectTable objects_;
  std::unique_ptr<DeviceNamespace> devices_;
  // The same object as devices_ on Linux (removable SCSI disks only; their
  // block nodes only once the program chose one); null on Windows.
  linux_devices::LinuxDevices* linux_ = nullptr;
  std::atomic<LANGID> userLanguage_{0};
};

}  // namespace plat
