// The machine's mount table as /proc/self/mountinfo gives it, and which of
// its mounts belong to one disk. A mount belongs to the disk by the kernel's
// device number of its file system ("8:1"), never by the path or name it was
// mounted from: a disk reached through a /dev/disk/by-label link, or a
// partition whose node was renamed, is still the same device.
#pragma once

#include <istream>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/sysfs_disks.h"

namespace plat::linux_devices {

struct MountEntry {
  int id = 0;
  int parentId = 0;
  std::string device;  // "8:1"
  std::string point;   // "/media/user/KIVO TUMBRA" (escapes undone)
  std::string source;  // "/dev/sda1", as the mount was asked for
  std::string type;    // "vfat"
};

// The lines of a mountinfo text; a line that does not parse is left out.
std::vector<MountEntry> ParseMountInfo(std::istream& in);
// The mount table in file ("/proc/self/mountinfo"); empty when unreadable.
std::vector<MountEntry> ReadMountInfo(const std::string& file);

// What unmounting one disk's file systems would touch.
struct DiskMounts {
  // The disk's own mounts, innermost first: each before the mount it is
  // stacked on, so that every unmount finds nothing mounted below it.
  std::vector<MountEntry> own;
  // Mounts of other devices stacked on one of the disk's own mounts (on a
  // path inside it, or below it in the mount tree): while they are there,
  // the disk's own mounts cannot go without taking them away too.
  std::vector<MountEntry> stacked;
};

// The mounts of the devices named ("8:0", "8:1"), and what is stacked on them.
DiskMounts MountsOfDevices(const std::vector<MountEntry>& table, const std::set<std::string>& devices);

// The mount points of the disk whose block node is blockNode ("/dev/sda"),
// among disks, in the order of the table, each once; empty when the disk is
// not among them or nothing of it is mounted.
std::vector<std::string> MountPointsOfDisk(const std::string& blockNode, const std::vector<SysfsDisk>& disks,
                                           const std::vector<MountEntry>& table);

}  // namespace plat::linux_devices
