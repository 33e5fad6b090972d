// The device namespace of a real Windows machine, over the system's own
// calls (win32_calls.h): device handles by CreateFileW, device controls,
// drive letters, volume labels, the disk interfaces and the USB device tree
// of SetupAPI and the configuration manager, and the device changes a
// message-only window is told of.
//
// - Only the names the program opens are opened ("\\.\X:",
//   "\\.\PhysicalDriveN", "\\?\..." interface paths, "\\.\StMp3RecDeviceN",
//   devices/device_paths.h); any other name is not there.
// - A disk is handed out only when its storage descriptor names the player
//   (devices/storage_descriptor.h): every other disk, volume or interface
//   answers as absent once the system has told its vendor and product, so
//   nothing is sent to it, and no label is written on its volume.
// - Device controls pass through unchanged (the records have this build's
//   layout, storage_records.h), but only those the program sends: the SCSI
//   pass-through, geometry, layout, storage property, lock, unlock and
//   dismount.
// - Removal asks the configuration manager to remove a USB device with its
//   subtree; a host controller or root hub is never removed.
// - The device-change watch starts at the first question and turns each
//   WM_DEVICECHANGE into AnnounceDeviceChange.
//
// Built only for Windows. It has not been tried with a real player yet:
// Wine, where its tests run, lists no disks and refuses the pass-through.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace plat {

// The host machine's device namespace on Windows.
std::unique_ptr<DeviceNamespace> MakeWindowsDevices();

}  // namespace plat
