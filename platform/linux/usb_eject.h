// The last way of making a player safe to pull, when neither the USB
// device's sysfs "remove" attribute (root) nor udisks2 (release_ways.h) can
// take it off the bus: detaching the kernel's storage driver (usb-storage or
// uas) from the device's interfaces through its usbfs node with libusb
// (libusb_detach_kernel_driver), which the udev rule lets the user open. The
// disk and its volumes go with the driver; the device stays on the bus.
//
// Only the device at usbDevicePath is touched, and only its storage
// interfaces; the caller has decided before that it may be removed.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/release_ways.h"

namespace plat::linux_devices {

// kDenied when the user may not open the node; kFailed, never kRemoved,
// for a device without a storage driver bound or a node that is not its own.
RemovalStep DetachStorageDriver(const std::string& usbDevicePath, const std::string& devRoot);

// The numbers of the device's interfaces of its active configuration that
// a storage driver (usb-storage, uas) is bound to, in order. Reads sysfs
// only.
std::vector<int> StorageInterfaces(const std::string& usbDevicePath);

}  // namespace plat::linux_devices
