// The drive layout table: which firmware image belongs in which hidden drive
// of the player. Record 0 is the data drive; records 1 to 9 are the system
// drives in table order.
#pragma once

#include <cstdint>

struct DriveLayoutRecord {
  char fileName[260];       // image file inside the component folder; empty: none
  wchar_t description[260];
  std::uint8_t inUse;       // 1: a drive this updater manages
  std::uint8_t tag;         // the player's identifier of the drive
  std::uint8_t encrypted;   // 1: the payload goes through the decryption after loading
  std::uint32_t reserveBytes;  // added to the image size for the drive's size
};

inline constexpr std::uint32_t kDriveLayoutCount = 10;
extern const DriveLayoutRecord kDriveLayoutTable[kDriveLayoutCount];
