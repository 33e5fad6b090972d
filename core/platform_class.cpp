#include "core/platform_class.h"

#include <cstring>

#include "platform/version.h"

PlatformClass ClassifyWindowsVersion(std::uint32_t major, std::uint32_t minor) {
  if (major == 4) {
    if (minor >= 90) return kPlatformWinMe;
    if (minor <= 10) return kPlatformWin9x;
    return kPlatformOther;
  }
  if (major == 5) return minor == 0 ? kPlatformWin2000 : kPlatformWinXp;
  return kPlatformOther;
}

PlatformClass GetPlatformClass() {
  // The record of 284 bytes, all zero but its size.
  plat::OSVERSIONINFOEXW info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = 284;
  if (!plat::GetVersionExW(&info)) return kPlatformOther;
  // The platform identifier is not consulted.
  return ClassifyWindowsVersion(info.dwMajorVersion, info.dwMinorVersion);
}
