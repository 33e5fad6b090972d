// What each progress message type shows: a string id, and for the per-drive
// types the drive whose description goes into the text.
#pragma once

#include <cstdint>

struct ProgressTextRef {
  std::uint32_t stringId;  // 0: the empty text
  std::int32_t driveIndex; // -1: no drive; else the drive layout index
};

// Message types 1 to 49; any other type is the empty text.
ProgressTextRef ProgressTextFor(std::int32_t type);

// Types 48 and 49 fill the progress bar to its upper bound.
bool ProgressFillsBar(std::int32_t type);
