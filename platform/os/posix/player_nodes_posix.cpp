// The player's names on Linux: its block and generic nodes (matched by its
// drive letter's disk, or the serial number its USB device carries) or the
// usbfs node of a recovery-mode device, from sysfs and /dev, and its mounts
// from /proc/self/mountinfo.
#include "platform/os/os_player_nodes.h"

#include "platform/host_machine.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/node_access.h"
#include "platform/linux/sysfs_disks.h"

namespace plat::os {

namespace {

PlayerNodeNames Nodes(const PlayerSighting& player) {
  using plat::linux_devices::PlayerNodes;
  if (player.lookAlike) {
    // Only one look-alike can be told apart by its nodes alone.
    const std::vector<PlayerNodes> others = plat::linux_devices::ScanLookAlikeNodes("/sys", "/dev");
    return others.size() == 1 ? PlayerNodeNames{others[0].blockNode, others[0].genericNode, others[0].usbPort, {}}
                              : PlayerNodeNames{};
  }
  std::vector<PlayerNodes> nodes =
      plat::linux_devices::ScanPlayerNodes("/sys", "/dev", [](const std::string&) { return true; });
  // Those left alone are not in the device set either (its recovery-mode devices are numbered without them).
  std::erase_if(nodes, [](const PlayerNodes& n) { return plat::HostMachine::Instance().UsbPortLeftOut(n.usbPort); });
  std::vector<const PlayerNodes*> disks, recovery;
  for (const PlayerNodes& n : nodes) (n.recovery ? recovery : disks).push_back(&n);
  if (player.recovery) {
    // The device namespace numbers the recovery-mode devices in this order.
    const auto index = static_cast<std::size_t>(player.recoveryIndex);
    return player.recoveryIndex >= 0 && index < recovery.size()
               ? PlayerNodeNames{recovery[index]->usbfsNode, "", recovery[index]->usbPort, {}}
               : PlayerNodeNames{};
  }
  // The disk behind its letter: two players with one serial number are
  // still told apart.
  plat::linux_devices::SysfsDisk disk;
  if (player.driveLetter != 0 && plat::HostMachine::Instance().DiskOfLetter(player.driveLetter, &disk)) {
    for (const PlayerNodes* d : disks) {
      if (d->blockNode == "/dev/" + disk.name) return {d->blockNode, d->genericNode, d->usbPort, {}};
    }
  }
  for (const PlayerNodes* d : disks) {
    if (!player.serial.empty() && d->usbSerial == player.serial) return {d->blockNode, d->genericNode, d->usbPort, {}};
  }
  if (disks.size() == 1 && player.serial.empty())
    return {disks[0]->blockNode, disks[0]->genericNode, disks[0]->usbPort, {}};
  return {};
}

}  // namespace

PlayerNodeNames HostPlayerNodes(const PlayerSighting& player) {
  PlayerNodeNames names = Nodes(player);
  if (!player.recovery && names.device.rfind("/dev/", 0) == 0)
    names.mounts = plat::linux_devices::MountPointsOfDisk(names.device, plat::linux_devices::ScanRemovableDisks("/sys"),
                                                          plat::linux_devices::ReadMountInfo("/proc/self/mountinfo"));
  return names;
}

}  // namespace plat::os
