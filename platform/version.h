// The Windows version query. The version reported is the machine's
// configured one (5.1, Windows XP, unless configured otherwise).
#pragma once

#include "platform/win_types.h"

namespace plat {

// Laid out as Windows lays them out (the service-pack text is UTF-16, as in
// the Windows record): the plain record of 276 bytes and the extended one of
// 284, which starts with the plain one. The caller sets dwOSVersionInfoSize
// to the size of the record it passes.
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char16_t szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);

struct OSVERSIONINFOEXW : OSVERSIONINFOW {
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXW) == 284);

// The narrow records: 148 bytes, and the extended one of 156.
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

struct OSVERSIONINFOEXA : OSVERSIONINFOA {
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Fails with ERROR_INVALID_PARAMETER unless the size field is 276 or 284; with
// 284 the record is an OSVERSIONINFOEXW and its extra fields are filled too.
BOOL GetVersionExW(OSVERSIONINFOW* info);
// The same with narrow text: sizes 148 and 156. The extended record is
// refused (ERROR_INVALID_PARAMETER) where Windows did not know it yet: on
// Windows 95, 98 and Me and on NT 4.0 before Service Pack 6, so that a
// caller must fall back to the plain record there.
BOOL GetVersionExA(OSVERSIONINFOA* info);

// The system's default language identifier (for example 0x0407, German).
LANGID GetSystemDefaultLangID();

// Whether the user has administrator rights on the machine. The Windows form
// of this question is an access check against the Administrators group; the
// application asks it through this call.
bool UserIsAdministrator();

}  // namespace plat
