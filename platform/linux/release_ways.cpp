#include "platform/linux/release_ways.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/linux/node_holders.h"

namespace plat::linux_devices {

ReleaseWays ReleaseWays::OfThisProcess() {
  ReleaseWays ways;
  ways.privileged = ::geteuid() == 0;
  ways.udisks = std::make_shared<UdisksClient>();
  return ways;
}

namespace {

// Each mounted node of the disk through udisks2; fallback: the answer when
// udisks2 is not there.
DWORD UnmountThroughUdisks(const NodeTarget& target, const UdisksClient& udisks, DWORD fallback) {
  for (const std::string& node : target.MountedNodes()) {
    switch (udisks.Unmount(node).result) {
      case UdisksResult::kDone: break;
      case UdisksResult::kBusy:
      case UdisksResult::kNotAuthorized: return ERROR_ACCESS_DENIED;
      case UdisksResult::kNoService: return fallback;
      case UdisksResult::kFailed: return ERROR_GEN_FAILURE;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD UnmountOwnVolumes(NodeTarget& target, const ReleaseWays& ways) {
  if (target.MountedNodes().empty()) return ERROR_SUCCESS;
  // Only the disk that answered as the player loses its file systems.
  if (!target.MediaAllowed()) return ERROR_ACCESS_DENIED;
  // Unmounting it would take the other disk's file system away too.
  if (!target.StackedMounts().empty()) return ERROR_BUSY;
  DWORD result = ERROR_ACCESS_DENIED;  // what a user without root and udisks2 gets
  if (ways.privileged) {
    result = target.UnmountOwnPartitions();
    // Refused (no right in this namespace, or busy): udisks2 may still do it.
    if (result != ERROR_ACCESS_DENIED) return result;
  }
  if (ways.udisks) {
    result = UnmountThroughUdisks(target, *ways.udisks, result);
    if (result != ERROR_SUCCESS) return result;
  }
  // Done only when the mount table says so, whatever anyone answered.
  return target.MountedNodes().empty() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

namespace {

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

plat::ErrorDetail BusyReason(const NodeTarget& target, const ReleaseWays& ways) {
  const std::vector<std::string> stacked = target.StackedMounts();
  if (!stacked.empty()) {
    const std::string points = Joined(stacked);
    return {plat::ErrorDetail::kStackedMount, points,
            "Another disk is mounted inside the player's volume (" + points +
                "). Unmount it, then restore the player again."};
  }
  const std::vector<NodeHolder> holders =
      FindNodeHolders(ways.procRoot, target.BlockNodes(), target.DeviceNumbers(), static_cast<int>(::getpid()));
  if (!holders.empty()) {
    const std::string who = HoldersText(holders);
    return {plat::ErrorDetail::kHeldOpen, who,
            "The player is in use by " + who + ". Close that program, then restore the player again."};
  }
  return {};
}

bool LockDisk(NodeTarget& target, const void* owner, const ReleaseWays& ways, plat::ErrorDetail* reason) {
  plat::ErrorDetail unused;
  plat::ErrorDetail& why = reason != nullptr ? *reason : unused;
  why = {};
  // Decided before anything is unmounted: a busy disk keeps its file systems.
  why = BusyReason(target, ways);
  if (why.kind != plat::ErrorDetail::kNone) return false;
  if (target.ClaimExclusive(owner)) return true;
  if (target.MountedNodes().empty()) {
    // The kernel knows what holds the disk even where this process cannot
    // see it (a mount in another namespace, a program of another user).
    why = {plat::ErrorDetail::kInUse, "",
           "The player's disk is in use by the system or by another program. Close what uses it, then restore the "
           "player again."};
    return false;
  }
  if (UnmountOwnVolumes(target, ways) != ERROR_SUCCESS) {
    const std::string points = Joined(target.MountedPartitions());
    why = {plat::ErrorDetail::kNotUnmounted, points,
           "The player's volume (" + points + ") could not be unmounted. Close what uses it, then restore the player "
           "again."};
    return false;
  }
  return target.ClaimExclusive(owner);
}

RemovalStep RemoveThroughSysfs(const SysfsDisk& disk) {
  const std::string attribute = disk.usbDevicePath + "/remove";
  const int fd = ::open(attribute.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM || e == EROFS) return {RemovalResult::kUnavailable, {}};
    return {RemovalResult::kFailed, attribute + ": " + std::strerror(e)};
  }
  const bool written = ::write(fd, "1", 1) == 1;
  const int e = errno;
  ::close(fd);
  if (!written) return {RemovalResult::kFailed, attribute + ": " + std::strerror(e)};
  return {RemovalResult::kRemoved, {}};
}

RemovalStep PowerOffThroughUdisks(const std::string& diskNode, const ReleaseWays& ways) {
  if (!ways.udisks) return {RemovalResult::kUnavailable, {}};
  const UdisksOutcome outcome = ways.udisks->PowerOff(diskNode);
  switch (outcome.result) {
    case UdisksResult::kDone: return {RemovalResult::kRemoved, {}};
    case UdisksResult::kBusy: return {RemovalResult::kVetoed, outcome.error};
    case UdisksResult::kNotAuthorized: return {RemovalResult::kDenied, outcome.error};
    case UdisksResult::kNoService: return {RemovalResult::kUnavailable, outcome.error};
    case UdisksResult::kFailed: break;
  }
  return {RemovalResult::kFailed, outcome.error};
}

}  // namespace plat::linux_devices
