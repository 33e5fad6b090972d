// The shapes of the device names the program opens, for a backend that hands
// names to the system itself (the Windows one) and opens no other kind.
#pragma once

#include <string>
#include <string_view>

namespace plat::devices {

enum class DevicePathKind {
  kNone,           // not a name the program opens
  kVolume,         // "\\.\X:"
  kPhysicalDrive,  // "\\.\PhysicalDriveN"
  kInterface,      // "\\?\usbstor#disk&...#{...}": a device interface, one component
  kRecovery,       // "\\.\StMp3RecDeviceN"
};

// The kind of a device name ('/' and '\' alike, the words without regard to
// case, N decimal of at most three digits, no NUL anywhere), and the name
// with '\' as its separator, as the system takes it.
DevicePathKind KindOfDevicePath(std::wstring_view path, std::wstring* normalized);

}  // namespace plat::devices
