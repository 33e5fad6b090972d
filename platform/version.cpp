#include "platform/version.h"

#include <cstring>

#include "platform/last_error.h"
#include "platform/machine.h"

namespace plat {

namespace {

// Fills a version record of either width: the service pack's text in the
// record's characters (those it cannot hold become '?'), and the extended
// part when the record has room for it.
template <class Info, class Extended, class Char>
void FillVersionRecord(Info* info, const OsVersion& v, std::uint32_t firstUnheld) {
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = v.platformId;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  for (std::size_t i = 0; i < v.servicePack.size() && i < 127; ++i) {
    const auto c = static_cast<std::uint32_t>(v.servicePack[i]);
    info->szCSDVersion[i] = c < firstUnheld ? static_cast<Char>(c) : static_cast<Char>('?');
  }
  if (info->dwOSVersionInfoSize == sizeof(Extended)) {
    auto* ex = static_cast<Extended*>(info);
    ex->wServicePackMajor = static_cast<WORD>(v.servicePackMajor);
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS: a desktop system
    ex->wProductType = 1;     // VER_NT_WORKSTATION
    ex->wReserved = 0;
  }
}

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  if (info == nullptr || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                          info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FillVersionRecord<OSVERSIONINFOW, OSVERSIONINFOEXW, char16_t>(info, CurrentHost().Version(), 0x10000);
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
  // The extended record came with Windows 2000 and NT 4.0 Service Pack 6:
  // earlier systems refuse it, and callers fall back to the plain one.
  const bool knowsExtended =
      v.platformId == VER_PLATFORM_WIN32_NT && (v.major > 4 || (v.major == 4 && v.servicePackMajor >= 6));
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA) && !knowsExtended) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FillVersionRecord<OSVERSIONINFOA, OSVERSIONINFOEXA, char>(info, v, 0x80);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

LANGID GetSystemDefaultLangID() { return CurrentHost().SystemDefaultLangID(); }

bool UserIsAdministrator() { return CurrentHost().IsAdministrator(); }

}  // namespace plat
