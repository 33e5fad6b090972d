// The real Linux machine.
//
// - Clock: the monotonic clock.
// - Version: 5.1 build 2600 (Windows XP), or what KIVO_WINDOWS_VERSION says
//   ("major.minor", for example "6.0").
// - Administrator (may restore): the effective user is root, or may open
//   every node of every connected player for reading and writing
//   (linux/node_access.h; the package's udev rule grants that); with no
//   player connected, yes.
// - Language: the one the program chose for its texts (SetUserLanguage:
//   --lang, LANGUAGE, ..., app/language.h), else from LC_ALL, LC_MESSAGES or
//   LANG ("de_DE.UTF-8" → 0x0407).
// - Registry: per-user hive in $XDG_CONFIG_HOME/kivotumbra-reset/user.reg
//   (~/.config when unset), machine-wide hive in
//   /etc/kivotumbra-reset/machine.reg; KIVO_USER_REGISTRY and
//   KIVO_MACHINE_REGISTRY name other files.
// - Named mutex: an exclusive lock on a file in the user's private folder
//   (PrivateFolderIn: in $XDG_RUNTIME_DIR when it is the user's own, else
//   in /tmp, so that runs with different temporary folders meet at one lock;
//   in $TMPDIR only where /tmp cannot hold it), opened without following
//   links, so the claim ends with the process and no other user can take or
//   redirect it first.
// - Devices, drive letters, device interfaces: the machine's removable SCSI
//   disks (linux/linux_devices.h); a fixed disk is never offered.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/linux/linux_devices.h"
#include "platform/machine.h"
#include "platform/registry_hive.h"
#include "platform/running_object_table.h"

namespace plat {

class HostMachine : public Machine, public HostServices {
 public:
  static HostMachine& Instance();

  HostServices& Host() override { return *this; }
  DeviceNamespace& Devices() override { return devices_; }
  // Only the player on this USB port stays in sight (linux_devices.h).
  void KeepOnlyUsbPort(const std::string& port) { devices_.KeepOnlyUsbPort(port); }
  bool DiskOfLetter(wchar_t letter, linux_devices::SysfsDisk* disk) { return devices_.DiskOfLetter(letter, disk); }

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

  static std::string UserHivePath();
  static std::string MachineHivePath();
  // "de_DE.UTF-8" → 0x0407; unknown or "C" → 0x0409.
  static LANGID LangIdFromLocale(std::string_view locale);
  // The same, but 0 for a locale the table does not know ("C", "xx").
  static LANGID LocaleLangId(std::string_view locale);
  // "5.1" → 5, 1; false when the text is not two numbers.
  static bool ParseVersion(std::string_view text, DWORD* major, DWORD* minor);
  // The lock file of a named mutex; empty when the private folder cannot be used.
  static std::string LockFileFor(std::wstring_view name);

 private:
  // The lock file of a named mutex inside the private folder.
  static std::string LockFileIn(const std::string& folder, std::wstring_view name);
  HostMachine();
  FileHive user_;
  FileHive machine_;
  RunningObjectTable objects_;
  // Removable SCSI disks only; their block nodes only once the program chose one.
  linux_devices::LinuxDevices devices_;
  std::atomic<LANGID> userLanguage_{0};
};

}  // namespace plat
