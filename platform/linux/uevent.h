// The kernel's device events (netlink NETLINK_KOBJECT_UEVENT, the messages
// udev itself reads): "ACTION@DEVPATH", then KEY=VALUE fields, each ended by
// a NUL byte. The parsing is pure, so recorded messages can be tested; the
// monitor thread only asks the device set to look again when an event may
// have changed its disks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace plat::linux_devices {

struct Uevent {
  std::string action;     // "add", "remove", "change", "bind", ...
  std::string devPath;    // "/devices/pci0000:00/.../block/sdb"
  std::string subsystem;  // "block", "scsi_generic", "usb", ...
  std::string devType;    // "disk", "partition", "usb_device", ...
  std::string devName;    // "sdb"
};

// False for what is not a kernel event (udev's own binary messages start
// with "libudev"; a message without ACTION or SUBSYSTEM is no event).
bool ParseUevent(const char* data, std::size_t size, Uevent* event);

// The event may add, remove or change a disk of the set: a block disk or
// partition, a generic SCSI node, a USB device.
bool UeventConcernsDisks(const Uevent& event);

// Starts, once per process, a thread that reads the kernel's events and
// calls changed() for each that concerns disks. False when the kernel's
// event socket cannot be opened (the set then follows sysfs only when it is
// asked something).
bool StartUeventMonitor(std::function<void()> changed);

}  // namespace plat::linux_devices
