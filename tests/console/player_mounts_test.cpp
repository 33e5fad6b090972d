// Where the console says a player disk is mounted: the mounts of the disk's
// own device numbers (the whole disk or a partition), however they were
// mounted, each once; never another disk's.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/console/player_mounts.h"

namespace {

using plat::linux_devices::SysfsDisk;

// sdb (8:16, its partition sdb1 8:17) is the player; sda another disk.
std::vector<SysfsDisk> Disks() {
  SysfsDisk player;
  player.name = "sdb";
  player.devNumbers = {{"sdb", "8:16"}, {"sdb1", "8:17"}};
  SysfsDisk other;
  other.name = "sda";
  other.devNumbers = {{"sda", "8:0"}, {"sda1", "8:1"}};
  return {other, player};
}

TEST(PlayerMounts, TheDisksOwnMountsEachOnce) {
  struct Case {
    const char* name;
    std::string mountinfo;
    const char* node;
    std::vector<std::string> points;
  };
  const std::string root = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
  const Case cases[] = {
      {"its partition", root + "30 1 8:17 / /media/u/KIVO rw - vfat /dev/sdb1 rw\n", "/dev/sdb", {"/media/u/KIVO"}},
      {"by a link, with a blank in the folder",
       root + "30 1 8:17 / /media/u/KIVO\\040TUMBRA rw - vfat /dev/disk/by-label/KIVO rw\n", "/dev/sdb",
       {"/media/u/KIVO TUMBRA"}},
      {"the whole disk, and the partition twice",
       root + "30 1 8:16 / /mnt/whole rw - vfat /dev/sdb rw\n31 1 8:17 / /mnt/p rw - vfat /dev/sdb1 rw\n"
              "32 1 8:17 / /mnt/p rw - vfat /dev/sdb1 rw\n",
       "/dev/sdb", {"/mnt/whole", "/mnt/p"}},
      {"not mounted", root, "/dev/sdb", {}},
      {"another disk's mounts only", root + "30 1 8:1 / /mnt/other rw - ext4 /dev/sda1 rw\n", "/dev/sdb", {}},
      {"a node that is no disk listed", root + "30 1 8:17 / /mnt/p rw - vfat /dev/sdb1 rw\n", "/dev/sdc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.mountinfo);
    EXPECT_EQ(PlayerMountPoints(c.node, Disks(), plat::linux_devices::ParseMountInfo(in)), c.points);
  }
}

}  // namespace
