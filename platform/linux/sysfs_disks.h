// The removable SCSI disks of a Linux machine as sysfs describes them:
// /sys/block/sdX with removable=1, its SCSI device's vendor, model and
// revision, its generic node (device/scsi_generic/sgN), its size and
// partitions, and the USB device it hangs from (idVendor, idProduct,
// serial). Reading these files touches no device.
//
// Only removable disks that have a generic node are listed: a fixed disk
// (the machine's own system disk) is never a candidate, whatever it is
// called or answers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plat::linux_devices {

struct SysfsDisk {
  std::string name;          // "sda": the block node is /dev/sda
  std::string genericName;   // "sg0": the pass-through node is /dev/sg0
  std::string vendor;        // INQUIRY texts, blanks at the end removed
  std::string model;
  std::string revision;
  std::uint64_t sizeBytes = 0;
  std::uint32_t logicalBlockSize = 512;
  std::vector<std::string> partitions;  // "sda1", ... in number order
  // The kernel's device numbers ("8:1") of the disk and its partitions, by
  // node name ("sda", "sda1"): what the mount table and open files name,
  // whatever path they were reached by. A node whose "dev" cannot be read
  // is missing here.
  std::map<std::string, std::string> devNumbers;
  // The USB device ("…/usb1/1-1"), empty for a disk not on USB.
  std::string usbDevicePath;
  std::string usbVendorId;   // "4b56"
  std::string usbProductId;  // "0101"
  std::string usbSerial;
};

// The first line of a small sysfs attribute file, without trailing blanks;
// empty when it cannot be read.
std::string SysfsAttribute(const std::string& file);

// The removable disks under sysRoot ("/sys", or a fixture folder), sorted
// by name. A disk whose files cannot be read is left out.
std::vector<SysfsDisk> ScanRemovableDisks(const std::string& sysRoot);

// A token of what ScanRemovableDisks and ScanUsbDevices (recovery_device.h)
// would find, far cheaper to take than either scan: the entries of block/,
// class/scsi_generic/ and bus/usb/devices/ under sysRoot with their inode
// numbers (a device that comes back, even under its old name, has new sysfs
// nodes), and of each SCSI disk its size and its generic node. Two equal
// tokens: no disk or USB device has come, gone or changed size in between,
// so a look at the set can be skipped. What the token leaves out is what a
// device keeps for as long as it is connected (its INQUIRY texts, its USB
// ids and serial number).
std::string SysfsChangeToken(const std::string& sysRoot);

// The vendor and product identification of the player's INQUIRY data, as
// sysfs shows them (without the blanks that pad them to 8 and 16 bytes).
inline constexpr const char* kPlayerVendor = "Orvex";
inline constexpr const char* kPlayerModel = "Kivo";

// Whether the disk's sysfs vendor and model are the player's, without regard
// to case: the texts the kernel read from the disk's own standard INQUIRY
// when it attached it, so a disk that fails this cannot be the player and
// is never sent a command.
bool NamesPlayer(const SysfsDisk& disk);

}  // namespace plat::linux_devices
