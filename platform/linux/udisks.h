// A small client of udisks2 (org.freedesktop.UDisks2 on the system bus), the
// desktop's disk service: it unmounts a volume and powers a drive off for a
// user who is not root, after checking the user's rights through polkit.
//
// - Unmount("/dev/sdb1"): the block object of the node (the manager's
//   ResolveDevice), then its Filesystem.Unmount.
// - PowerOff("/dev/sdb"): the block object's "Drive" property, then that
//   drive's Drive.PowerOff; udisks itself refuses while a file system of the
//   drive is mounted or the drive is held open.
//
// Every call is bounded by a timeout; options are left empty, so udisks may
// ask the user for a password where polkit wants one. Each call opens its own
// connection, so one client can be used from any thread.
#pragma once

#include <chrono>
#include <string>

namespace plat::linux_devices {

enum class UdisksResult {
  kDone,
  kBusy,           // another program holds the volume or the drive
  kNotAuthorized,  // polkit said no (or the user dismissed the question)
  kNoService,      // no system bus, or udisks2 is neither running nor activatable
  kFailed,         // any other refusal or error; the text says which
};

struct UdisksOutcome {
  UdisksResult result = UdisksResult::kFailed;
  std::string error;  // "NAME: message" of the D-Bus error, empty when done
};

class UdisksClient {
 public:
  static constexpr std::chrono::milliseconds kLookupTimeout{5000};
  // Unmount and power-off first write back what is cached for the device.
  static constexpr std::chrono::milliseconds kActionTimeout{15000};

  // busAddress: a D-Bus address ("unix:path=..."); empty for the system bus
  // (which honours DBUS_SYSTEM_BUS_ADDRESS).
  explicit UdisksClient(std::string busAddress = {}, std::chrono::milliseconds lookupTimeout = kLookupTimeout,
                        std::chrono::milliseconds actionTimeout = kActionTimeout);

  UdisksOutcome Unmount(const std::string& blockNode) const;
  UdisksOutcome PowerOff(const std::string& diskNode) const;

  // What a D-Bus error name means to the caller.
  static UdisksResult Classify(const std::string& errorName);

 private:
  std::string busAddress_;
  std::chrono::milliseconds lookupTimeout_;
  std::chrono::milliseconds actionTimeout_;
};

}  // namespace plat::linux_devices
