// How the player's volumes are unmounted and its USB device taken off the
// bus. The program does it itself where it has the right (root: umount2, the
// USB device's sysfs "remove" attribute). A desktop user is not root, and the
// desktop's automounter (udisks2) has mounted the volume: then udisks2 does
// it for that user, once polkit agrees (udisks.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/last_error.h"
#include "platform/linux/node_target.h"
#include "platform/linux/sysfs_disks.h"
#include "platform/linux/udisks.h"
#include "platform/win_types.h"

namespace plat::linux_devices {

struct RemovalStep;

struct ReleaseWays {
  bool privileged = false;                     // umount2 may be tried (root)
  std::shared_ptr<const UdisksClient> udisks;  // null: udisks2 is not asked
  std::string procRoot = "/proc";              // where the programs holding a disk are looked for
  // The first way of removal, the USB device's sysfs attribute; null:
  // RemoveThroughSysfs. A machine whose sysfs is a test's tree takes the
  // disk out of it as the kernel does.
  std::function<RemovalStep(const SysfsDisk&)> removeThroughSysfs;

  // This process's ways: umount2 when it is root, udisks2 on the system bus.
  static ReleaseWays OfThisProcess();
};

// Unmounts the mounted nodes of this disk, innermost first, and no other
// file system: by umount2 when privileged, through udisks2 otherwise or when
// umount2 is refused. Nothing mounted: ERROR_SUCCESS at once. A disk the
// program has not chosen is not unmounted (ERROR_ACCESS_DENIED), nor one
// with another disk mounted inside its file system (ERROR_BUSY, and nothing
// is unmounted). ERROR_SUCCESS only when none of its nodes is mounted
// afterwards.
DWORD UnmountOwnVolumes(NodeTarget& target, const ReleaseWays& ways);

// Why the disk is busy, decided before anything is unmounted: another disk
// mounted inside one of its file systems (the argument: its mount points),
// or another program holding one of its nodes open (named with its id).
// Kind kNone when nothing stands in the way but the disk's own idle mounts.
plat::ErrorDetail BusyReason(const NodeTarget& target, const ReleaseWays& ways);

// Locks the disk for owner: its exclusive open. A volume of the chosen disk
// that the desktop mounted, with nothing open on it, does not stand in the
// way: locking asks only that no other program uses the disk, so its own
// mounted partitions are unmounted first (UnmountOwnVolumes). A disk that is
// busy (BusyReason) is refused before anything is unmounted, and reason
// (when given) says why. False when the lock cannot be had.
bool LockDisk(NodeTarget& target, const void* owner, const ReleaseWays& ways, plat::ErrorDetail* reason = nullptr);

// One way of taking a USB disk off the bus, and what came of it.
enum class RemovalResult {
  kRemoved,
  kVetoed,       // another program holds the disk; reason: who, as far as known
  kDenied,       // the user has no right to it
  kFailed,       // reason: what failed
  kUnavailable,  // not a way on this machine: the next way is tried
};

struct RemovalStep {
  RemovalResult result = RemovalResult::kUnavailable;
  std::string reason;
};

// Writes the USB device's sysfs "remove" attribute; kUnavailable when the
// process may not write it.
RemovalStep RemoveThroughSysfs(const SysfsDisk& disk);

// Asks udisks2 to power the drive of the whole-disk node ("/dev/sdb") off,
// which takes it off the bus; kUnavailable without udisks2.
RemovalStep PowerOffThroughUdisks(const std::string& diskNode, const ReleaseWays& ways);

}  // namespace plat::linux_devices
