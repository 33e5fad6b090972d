/*
 * Finds the device nodes of connected players, in disk and recovery mode, and tells whether the
 * process may use them. ScanPlayerNodes records the refused nodes of each player,
 * EveryPlayerNodeOpens judges that list, and PlayerNodesOpenOnceSettled repeats the scan while
 * udev may still be working on the nodes.
 */
#include "platform/linux/node_access.h"

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/recovery_device.h"
#include "platform/linux/recovery_ids.h"
#include "platform/linux/usb_node.h"

namespace plat::linux_devices {

namespace {

// Compared as exact text, so the hex letters have to stay lower case, as sysfs writes them.
constexpr const char* kPlayerVendorId = "4b56";
constexpr const char* kPlayerProductId = "0101";

}  // namespace

bool MayOpenReadWrite(const std::string& path) {
  // AT_EACCESS asks for the effective user's rights, as a real open would. The node itself is not
  // opened; a missing one gives false.
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}

bool IsPlayerDisk(const SysfsDisk& disk) {
  return disk.usbVendorId == kPlayerVendorId && disk.usbProductId == kPlayerProductId;
}

std::vector<PlayerNodes> ScanLookAlikeNodes(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<PlayerNodes> disks;
  for (const SysfsDisk& disk : ScanRemovableDisks(sysRoot)) {
    // Keeps disks that carry the player's names under other USB ids. Their access is not checked,
    // so refused stays empty here.
    if (IsPlayerDisk(disk) || !NamesPlayer(disk)) continue;
    PlayerNodes nodes;
    nodes.usbSerial = disk.usbSerial;
    if (!disk.usbDevicePath.empty()) nodes.usbPort = std::filesystem::path(disk.usbDevicePath).filename().string();
    nodes.blockNode = devRoot + "/" + disk.name;
    nodes.genericNode = devRoot + "/" + disk.genericName;
    disks.push_back(std::move(nodes));
  }
  return disks;
}

std::vector<PlayerNodes> ScanPlayerNodes(const std::string& sysRoot, const std::string& devRoot,
                                         const std::function<bool(const std::string&)>& mayOpen) {
  std::vector<PlayerNodes> players;
  auto check = [&mayOpen](PlayerNodes& player, const std::string& node) {
    if (!mayOpen(node)) player.refused.push_back(node);
  };
  for (const SysfsDisk& disk : ScanRemovableDisks(sysRoot)) {
    if (!IsPlayerDisk(disk)) continue;
    PlayerNodes player;
    player.usbSerial = disk.usbSerial;
    // The last part of the sysfs path is the port name: a path ending in "/1-2" gives "1-2".
    if (!disk.usbDevicePath.empty()) player.usbPort = std::filesystem::path(disk.usbDevicePath).filename().string();
    player.blockNode = devRoot + "/" + disk.name;
    player.genericNode = devRoot + "/" + disk.genericName;
    check(player, player.blockNode);
    check(player, player.genericNode);
    players.push_back(std::move(player));
  }
  // The one place the recovery-mode devices are looked for here.
  for (const SysfsUsbDevice& usb : ScanUsbDevices(sysRoot, RecoveryUsbIds())) {
    // A recovery-mode entry gets no block or generic node, so only its usbfs node is checked.
    PlayerNodes player;
    player.recovery = true;
    player.usbfsNode = UsbNode::NodePath(devRoot, usb.bus, usb.address);
    player.usbPort = usb.name;
    check(player, player.usbfsNode);
    players.push_back(std::move(player));
  }
  return players;
}

// An empty list gives true, so a caller cannot take true to mean that a player is connected.
bool EveryPlayerNodeOpens(const std::vector<PlayerNodes>& players) {
  for (const PlayerNodes& player : players) {
    if (!player.refused.empty()) return false;
  }
  return true;
}

UdevSettling MachineUdev() {
  UdevSettling settling;
  settling.runs = [] { return ::access("/run/udev/control", F_OK) == 0; };
  settling.busy = [] {
    struct udev* context = udev_new();
    if (context == nullptr) return false;
    udev_queue* queue = udev_queue_new(context);
    // Zero means that events are still queued. When the context or queue cannot be made, udev
    // counts as idle, which lets the waiting end early.
    const bool busy = queue != nullptr && udev_queue_get_queue_is_empty(queue) == 0;
    if (queue != nullptr) udev_queue_unref(queue);
    udev_unref(context);
    return busy;
  };
  settling.pause = [] { ::usleep(25 * 1000); };
  return settling;
}

bool PlayerNodesOpenOnceSettled(const std::function<std::vector<PlayerNodes>()>& scan, const UdevSettling& udev) {
  constexpr int kIdlePauses = 10;
  constexpr int kMostPauses = 80;
  if (EveryPlayerNodeOpens(scan())) return true;
  if (!udev.runs()) return false;
  // With pauses of 25 ms the wait lasts about 2 s at most. Idle looks must follow one another: the
  // eleventh in a row gives up, after ten pauses or about 250 ms, while a busy look starts the
  // count again.
  for (int pauses = 0, idle = 0; pauses < kMostPauses; ++pauses) {
    idle = udev.busy() ? 0 : idle + 1;
    if (idle > kIdlePauses) return false;
    udev.pause();
    if (EveryPlayerNodeOpens(scan())) return true;
  }
  return false;
}

}  // namespace plat::linux_devices
