#include "platform/version.h"

#include <cstring>

#include "platform/last_error.h"
#include "platform/machine.h"

namespace plat {

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  if (info == nullptr || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                          info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const OsVersion v = CurrentHost().Version();
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = v.platformId;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  for (std::size_t i = 0; i < v.servicePack.size() && i < 127; ++i) {
    const auto c = static_cast<std::uint32_t>(v.servicePack[i]);
    info->szCSDVersion[i] = c < 0x10000 ? static_cast<char16_t>(c) : u'?';
  }
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = static_cast<OSVERSIONINFOEXW*>(info);
    ex->wServicePackMajor = static_cast<WORD>(v.servicePackMajor);
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS: a desktop system
    ex->wProductType = 1;     // VER_NT_WORKSTATION
    ex->wReserved = 0;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                          info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const OsVersion v = CurrentHost().Version();
  const bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA);
  const bool knowsExtended =
      v.platformId == VER_PLATFORM_WIN32_NT && (v.major > 4 || (v.major == 4 && v.servicePackMajor >= 6));
  if (extended && !knowsExtended) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = v.platformId;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  for (std::size_t i = 0; i < v.servicePack.size() && i < 127; ++i) {
    const auto c = static_cast<std::uint32_t>(v.servicePack[i]);
    info->szCSDVersion[i] = c < 0x80 ? static_cast<char>(c) : '?';
  }
  if (extended) {
    auto* ex = static_cast<OSVERSIONINFOEXA*>(info);
    ex->wServicePackMajor = static_cast<WORD>(v.servicePackMajor);
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS: a desktop system
    ex->wProductType = 1;     // VER_NT_WORKSTATION
    ex->wReserved = 0;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

LANGID GetSystemDefaultLangID() { return CurrentHost().SystemDefaultLangID(); }

bool UserIsAdministrator() { return CurrentHost().IsAdministrator(); }

}  // namespace plat
