/*
 * Looks up the vendor and product ids one by one, so that a bad value costs only its own id and
 * the other setting still counts.
 */
#include "platform/linux/recovery_ids.h"

#include <cstdio>

#include "platform/registry.h"

namespace plat::linux_devices {

namespace {

constexpr const char* kKivoKey = "Software\\Orvex Computer, Inc.\\Kivo";

std::uint16_t IdSetting(HKEY key, const char* name, std::uint16_t fallback) {
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    return fallback;
  // Checked before the cast, which would drop the high bits: 0x14B56 would come out as 0x4B56.
  if (type != REG_DWORD || size != sizeof value || value == 0 || value > 0xFFFF) return fallback;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

UsbIds RecoveryUsbIds() {
  UsbIds ids = kDefaultRecoveryIds;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKivoKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return ids;
  ids.vendor = IdSetting(key, kRecoveryVendorIdValue, kDefaultRecoveryIds.vendor);
  ids.product = IdSetting(key, kRecoveryProductIdValue, kDefaultRecoveryIds.product);
  RegCloseKey(key);
  return ids;
}

std::string UsbIdText(std::uint16_t id) {
  // Four digits and the terminator take five of the eight bytes; 0x0102 is padded to "0102".
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
  return text;
}

}  // namespace plat::linux_devices
