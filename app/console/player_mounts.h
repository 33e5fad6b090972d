// Where a player disk's file systems are mounted, so that the console can
// name the player as the user sees it on Linux: by its device node and the
// folder it is mounted at. A mount belongs to the disk by the kernel's
// device number of the disk or one of its partitions, whatever path it was
// mounted from (plat::linux_devices::MountsOfDevices).
#pragma once

#include <string>
#include <vector>

#include "platform/linux/mount_table.h"
#include "platform/linux/sysfs_disks.h"

// The mount points of the disk whose block node is blockNode ("/dev/sda"),
// among disks, in the order of the table, each once; empty when the disk is
// not among them or nothing of it is mounted.
std::vector<std::string> PlayerMountPoints(const std::string& blockNode,
                                           const std::vector<plat::linux_devices::SysfsDisk>& disks,
                                           const std::vector<plat::linux_devices::MountEntry>& table);
// On this machine the console asks plat::os::HostPlayerNodes
// (platform/os/os_player_nodes.h), which finds them so.
