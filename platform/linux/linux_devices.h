// The device namespace of the real Linux machine: its removable SCSI disks
// (sysfs_disks.h) as disks of a DiskSet, each over its device nodes
// (node_target.h).
//
// - Only a disk whose sysfs vendor and model are the player's is taken in
//   (NamesPlayer, sysfs_disks.h). Any other disk is not in the set at all:
//   it has no letter and no interface, cannot be opened, and is sent
//   nothing, not even an INQUIRY.
// - The set follows sysfs whenever the program asks it something (opens,
//   drive letters, interfaces, the USB tree): a disk that has appeared is
//   added (announcing the arrival), one that has gone is taken out
//   (announcing the removal), so a player that restarts or is plugged in
//   later is found. The host machine's set also follows the machine's
//   device events from libudev's monitor (uevent.h), so a player plugged
//   while the program waits is announced without anybody asking. A set made
//   to look only on change (the host machine's) first takes sysfs's change
//   token (SysfsChangeToken) and scans only when it differs from the one
//   taken before its last look: the program's device questions come by the
//   hundred (every name from "\\.\StMp3RecDevice0" to 99 is opened to
//   count the players), each would otherwise walk sysfs whole.
// - The player in recovery mode (its USB ids are settings, recovery_ids.h)
//   is "\\.\StMp3RecDeviceN", opened through libusb (recovery_device.h).
// - Drive letters from D: on; a disk keeps its letter while it is connected,
//   and gets it again when the same USB device (serial) comes back.
// - Volume and disk handles: the lock is the exclusive open of the disk;
//   dismount unmounts this disk's own partitions only (nothing mounted:
//   success); setting a drive layout asks the kernel to re-read it.
// - The USB tree lists each disk's USB device with its real vendor and
//   product ids; removing it writes the USB device's sysfs "remove"
//   attribute when the process may, else udisks2 powers the drive off
//   (release_ways.h), else the kernel's storage driver is detached from it
//   (usb_eject.h). A mounted volume vetoes the removal, and so does udisks2
//   when another program holds the disk; the host controller and the root
//   hub are never removed, nor a disk the program did not choose.
// - Without root, dismount goes through udisks2 (release_ways.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/devices/disk_set.h"
#include "platform/linux/node_target.h"
#include "platform/linux/recovery_device.h"
#include "platform/linux/release_ways.h"
#include "platform/linux/uevent.h"

namespace plat::linux_devices {

class LinuxDevices : public devices::DiskSet {
 public:
  LinuxDevices(std::string sysRoot = "/sys", std::string devRoot = "/dev",
               std::string mountsFile = "/proc/self/mountinfo", bool watchEvents = false,
               bool lookOnlyOnChange = false);

  DWORD OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                   std::shared_ptr<Device>* device) override;
  DWORD LogicalDrives() override;
  UINT DriveType(wchar_t letter) override;
  std::vector<std::wstring> DeviceInterfaces(const GUID& interfaceClass) override;
  std::vector<DeviceNode> DevicesOfClass(const GUID& setupClass) override;
  DWORD RemoveDeviceSubtree(const std::string& instanceId, std::wstring* vetoName) override;
  DWORD ReadVolumeLabel(wchar_t letter, std::string* label) override;
  DWORD WriteVolumeLabel(wchar_t letter, const std::string& label) override;

  // Brings the set in line with sysfs now (when it looks only on change:
  // when sysfs's change token differs from the one of its last look).
  void Refresh();
  // How many times the set has walked sysfs for its disks.
  unsigned long long Looks();
  // Takes in only the player on this USB port ("1-2", its bus-port name),
  // in either mode (it restarts on the same port), and lets every other
  // player leave the set: nothing more is sent to them. Empty: every player.
  void KeepOnlyUsbPort(const std::string& port);
  // Leaves the players on these USB ports out of the set, in either mode:
  // nothing is sent to them (those another process is restoring). Empty:
  // none left out.
  void LeaveOutUsbPorts(const std::set<std::string>& ports);
  bool LeftOut(const std::string& port);
  // The sysfs disk behind a drive letter of the set: false when no disk has it.
  bool DiskOfLetter(wchar_t letter, SysfsDisk* disk);
  // What the set does about a device event (uevent.h): looks again at what
  // the event may have changed; null (events lost) looks at everything.
  void OnDeviceEvent(const DeviceEvent* event);
  // How volumes are unmounted and USB devices removed (by default this
  // process's ways); handles opened later use them.
  void SetReleaseWays(ReleaseWays ways);
  // How requests reach a disk, made for each disk as it appears; by
  // default SG_IO on its generic node. While the process keeps a device
  // trace (device_trace.h) every disk's exchanges, its arrival and its
  // leaving are recorded in it.
  using ExchangeMaker = std::function<std::shared_ptr<Exchange>(const SysfsDisk& disk)>;
  void SetExchangeMaker(ExchangeMaker maker);
  // Makes the target of a disk the set takes in (by default a NodeTarget
  // over the disk's nodes); chosen is to be called once, when the disk first
  // answers as the player. Tests put a simulated disk behind the nodes.
  using TargetMaker = std::function<std::shared_ptr<NodeTarget>(const SysfsDisk& disk, std::function<void()> chosen)>;
  void SetTargetMaker(TargetMaker maker);
  // "USB\VID_4B56&PID_0101\SERIAL" of a disk on USB, empty otherwise.
  static std::string RealUsbInstanceId(const SysfsDisk& disk);

 private:
  struct Present {
    std::shared_ptr<devices::Disk> disk;
    std::shared_ptr<NodeTarget> target;
  };
  static std::string KeyOf(const SysfsDisk& disk);
  wchar_t LetterFor(const std::string& key);
  std::shared_ptr<NodeTarget> TargetOf(const std::shared_ptr<devices::Disk>& disk);
  void RefreshDisks();
  void RefreshRecoveryDevices();
  void RefreshAll();
  ReleaseWays CurrentReleaseWays();
  static std::wstring RecoveryName(std::size_t n);
  std::shared_ptr<Exchange> MakeExchange(const SysfsDisk& disk);  // under refreshMutex_
  static void RecordGone(const SysfsDisk& disk);

  std::string sysRoot_;
  std::string devRoot_;
  std::string mountsFile_;
  bool watchEvents_;
  bool lookOnlyOnChange_;
  std::mutex refreshMutex_;
  std::string lastToken_;                      // the change token taken before the last look
  unsigned long long looks_ = 0;
  std::map<std::string, Present> present_;     // by sysfs name
  std::map<std::string, wchar_t> letters_;     // by USB serial (or name)
  std::map<std::string, bool> chosen_;         // USB serials the program chose
  std::vector<SysfsUsbDevice> recovery_;       // the recovery-mode devices attached by name
  std::string onlyPort_;                       // KeepOnlyUsbPort; empty: every player
  std::set<std::string> leftOut_;              // LeaveOutUsbPorts
  ReleaseWays releaseWays_ = ReleaseWays::OfThisProcess();
  ExchangeMaker exchangeMaker_;
  TargetMaker targetMaker_;
};

}  // namespace plat::linux_devices
