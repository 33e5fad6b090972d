// The machine's device events, from libudev's monitor: udev's messages
// (source "udev") when udevd runs, else the kernel's own (source "kernel",
// as in a machine without udevd), filtered to block devices, generic SCSI
// nodes and USB devices.
//
// Each event is taken as a plain record, and what the device set does about
// it is decided by a pure function of that record (ReactionTo), so recorded
// events can be tested without a monitor. The monitor's thread only hands
// records on.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/linux/recovery_ids.h"

namespace plat::linux_devices {

struct DeviceEvent {
  std::string action;     // "add", "remove", "change", "bind", ...
  std::string subsystem;  // "block", "scsi_generic", "usb", ...
  std::string devType;    // "disk", "partition", "usb_device", ...
  std::string devName;    // "sdb" or "/dev/sdb": the node, if any
  std::string devPath;    // "/devices/pci0000:00/.../block/sdb"
  std::map<std::string, std::string> properties;  // every KEY=VALUE of the event
};

// What the device set looks at again after an event.
struct EventReaction {
  bool disks = false;            // the removable SCSI disks (arrival, removal, letters)
  bool recoveryDevices = false;  // the USB devices in recovery mode (node changes)
  bool operator==(const EventReaction& other) const = default;
};

// Disks: an event of an "sd" disk or partition, or of a generic SCSI node.
// Recovery devices: an event of a USB device with the recovery ids, or whose
// ids the event does not tell. Nothing for anything else (other block
// devices, USB interfaces, other USB devices, other subsystems, a record
// without action or subsystem).
EventReaction ReactionTo(const DeviceEvent& event, const UsbIds& recoveryIds);

// "udev" when udevd runs (runRoot/udev/control exists), else "kernel".
const char* MonitorSource(const std::string& runRoot = "/run");

// Starts, once per process, a thread that reads the monitor and calls
// onEvent for each event; with null when events may have been lost (the set
// then looks at everything). False when the monitor cannot be opened (the
// set then follows sysfs only when it is asked something).
bool StartDeviceMonitor(std::function<void(const DeviceEvent*)> onEvent);

}  // namespace plat::linux_devices
