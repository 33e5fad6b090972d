// The running Windows version reduced to one number, which chooses the
// transport: 2 and 3 the pass-through, 0 and 1 the ASPI transport, 6 none.
#pragma once

#include <cstdint>

enum PlatformClass : std::int32_t {
  kPlatformWin9x = 0,    // 4.0 … 4.10: Windows 95, 98, NT 4.0
  kPlatformWinMe = 1,    // 4.90 and above
  kPlatformWin2000 = 2,  // 5.0
  kPlatformWinXp = 3,    // 5.1 and above: XP, Server 2003
  kPlatformOther = 6,    // everything else
};

PlatformClass ClassifyWindowsVersion(std::uint32_t major, std::uint32_t minor);

// Asks the version query; a failed query classifies as kPlatformOther.
PlatformClass GetPlatformClass();
