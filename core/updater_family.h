// The updater families: the firmware package a player takes. A player in
// mass-storage mode reports its family (discovery); a player in recovery mode
// always takes family 129's package. The names carry the numbers because the
// numbers are the families' names (the firmware resources are named after
// them, "IDR_FIRMWARE-128…").
#pragma once

#include <cstdint>

enum UpdaterFamily : std::int32_t { kUpdaterFamily128 = 128, kUpdaterFamily129 = 129 };
