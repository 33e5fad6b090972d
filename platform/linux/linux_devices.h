// The device namespace of the real Linux machine: its removable SCSI disks
// (sysfs_disks.h) as disks of a DiskSet, each over its device nodes
// (node_target.h).
//
// - The set follows sysfs whenever the program asks it something (opens,
//   drive letters, interfaces, the USB tree): a disk that has appeared is
//   added (announcing the arrival), one that has gone is taken out
//   (announcing the removal), so a player that restarts or is plugged in
//   later is found. The host machine's set also follows the kernel's device
//   events (uevent.h), so a player plugged while the program waits is
//   announced without anybody asking.
// - Drive letters from D: on; a disk keeps its letter while it is connected,
//   and gets it again when the same USB device (serial) comes back.
// - Volume and disk handles: the lock is the exclusive open of the disk;
//   dismount unmounts this disk's own partitions only (nothing mounted:
//   success); setting a drive layout asks the kernel to re-read it.
// - The USB tree lists each disk's USB device with its real vendor and
//   product ids; removing it writes the USB device's sysfs "remove"
//   attribute. A mounted volume vetoes the removal; the host controller and
//   the root hub are never removed.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/disk_set.h"
#include "platform/linux/node_target.h"
#include "platform/linux/recovery_device.h"

namespace plat::linux_devices {

class LinuxDevices : public devices::DiskSet {
 public:
  LinuxDevices(std::string sysRoot = "/sys", std::string devRoot = "/dev",
               std::string mountsFile = "/proc/self/mounts", bool watchKernel = false);

  DWORD OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                   std::shared_ptr<Device>* device) override;
  DWORD LogicalDrives() override;
  UINT DriveType(wchar_t letter) override;
  std::vector<std::wstring> DeviceInterfaces(const GUID& interfaceClass) override;
  std::vector<DeviceNode> DevicesOfClass(const GUID& setupClass) override;
  DWORD RemoveDeviceSubtree(const std::string& instanceId, std::wstring* vetoName) override;
  DWORD ReadVolumeLabel(wchar_t letter, std::string* label) override;
  DWORD WriteVolumeLabel(wchar_t letter, const std::string& label) override;

  // Brings the set in line with sysfs now.
  void Refresh();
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
  void RefreshRecoveryDevices();
  static std::wstring RecoveryName(std::size_t n);

  std::string sysRoot_;
  std::string devRoot_;
  std::string mountsFile_;
  bool watchKernel_;
  std::mutex refreshMutex_;
  std::map<std::string, Present> present_;     // by sysfs name
  std::map<std::string, wchar_t> letters_;     // by USB serial (or name)
  std::map<std::string, bool> chosen_;         // USB serials the program chose
  std::vector<SysfsUsbDevice> recovery_;       // the recovery-mode devices attached by name
};

}  // namespace plat::linux_devices
