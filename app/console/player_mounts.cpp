#include "app/console/player_mounts.h"

#include <algorithm>
#include <set>

std::vector<std::string> PlayerMountPoints(const std::string& blockNode,
                                           const std::vector<plat::linux_devices::SysfsDisk>& disks,
                                           const std::vector<plat::linux_devices::MountEntry>& table) {
  std::set<std::string> devices;
  for (const plat::linux_devices::SysfsDisk& disk : disks) {
    if ("/dev/" + disk.name != blockNode) continue;
    for (const auto& [node, number] : disk.devNumbers) devices.insert(number);
  }
  std::vector<std::string> points;
  if (devices.empty()) return points;
  for (const plat::linux_devices::MountEntry& mount : table) {
    if (devices.count(mount.device) == 0) continue;
    if (std::find(points.begin(), points.end(), mount.point) == points.end()) points.push_back(mount.point);
  }
  return points;
}

std::vector<std::string> PlayerMountPoints(const std::string& blockNode) {
  return PlayerMountPoints(blockNode, plat::linux_devices::ScanRemovableDisks("/sys"),
                           plat::linux_devices::ReadMountInfo("/proc/self/mountinfo"));
}
