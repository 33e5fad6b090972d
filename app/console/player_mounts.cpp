/*
 * Passes the block node, disk list and mount table unchanged to the platform lookup and returns
 * its result as is.
 */
#include "app/console/player_mounts.h"

std::vector<std::string> PlayerMountPoints(const std::string& blockNode,
                                           const std::vector<plat::linux_devices::SysfsDisk>& disks,
                                           const std::vector<plat::linux_devices::MountEntry>& table) {
  return plat::linux_devices::MountPointsOfDisk(blockNode, disks, table);
}
