// The player's logical drive table as the host keeps it (packed, 112 bytes):
// the count of valid entries, then ten entries of drive number, type
// (0 data drive, 1 system drive), tag and size (host byte order here).
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct LogicalDriveEntry {
  std::uint8_t driveNumber;
  std::uint8_t type;
  std::uint8_t tag;
  std::uint64_t size;
};

struct LogicalDriveTable {
  std::uint16_t count;
  LogicalDriveEntry entries[10];
};
#pragma pack(pop)

static_assert(sizeof(LogicalDriveEntry) == 11);
static_assert(sizeof(LogicalDriveTable) == 112);

inline constexpr std::uint32_t kMaxLogicalDrives = 10;
inline constexpr std::uint8_t kDriveTypeData = 0;
inline constexpr std::uint8_t kDriveTypeSystem = 1;
