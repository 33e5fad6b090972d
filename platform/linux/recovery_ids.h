// The USB ids of the player in the chip's recovery mode: settings of the
// machine, in the machine-wide registry key "Software\Orvex Computer,
// Inc.\Kivo" (values "RecoveryVendorId" and "RecoveryProductId", REG_DWORD).
// A value that is absent, unreadable, not a DWORD, 0 or above 0xFFFF leaves
// its id at the default, 4b56:0102 (the ids the player shows in that mode).
#pragma once

#include <cstdint>
#include <string>

namespace plat::linux_devices {

struct UsbIds {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
};

inline constexpr UsbIds kDefaultRecoveryIds{0x4b56, 0x0102};
inline constexpr const char* kRecoveryVendorIdValue = "RecoveryVendorId";
inline constexpr const char* kRecoveryProductIdValue = "RecoveryProductId";

// Reads both settings now (the machine's registry, each time it is asked,
// so a changed setting counts from the next look at the bus).
UsbIds RecoveryUsbIds();

// "4b56": four lower-case hexadecimal digits, as sysfs and udev write ids.
std::string UsbIdText(std::uint16_t id);

}  // namespace plat::linux_devices
