// The progress message types: what device code announces to the progress
// listener, each type naming the text the listener shows for it. The
// per-drive types are a base type plus a number (ShowDriveMessage adds it):
// a firmware drive's index 1 to 10, or a FAT's number 1 to 10.
#pragma once

#include <cstdint>

enum ProgressMessageType : std::int32_t {
  kProgressClear = 1,                // the empty text: the end of a phase, the recovery download
  kProgressOpenVolume = 2,
  kProgressLockVolume = 3,
  kProgressPrepareMedia = 4,         // each attempt at rewriting the media
  kProgressFirmwareWritten = 5,      // argument: the write commands the firmware drives took
  kProgressEraseDriveBase = 6,       // + the drive's index: erasing and writing a firmware drive
  kProgressWriteDriveBase = 17,      // + the drive's index: a system drive writing its image
  kProgressEraseDataDrive = 28,
  kProgressFormat = 29,
  kProgressWritePartitionTable = 30,
  kProgressClearSectors = 31,
  kProgressWriteBootSectors = 32,
  kProgressWriteFatBase = 33,        // + the FAT's number
  kProgressWriteRootFolder = 44,
  kProgressUnlockVolume = 45,
  kProgressCloseVolume = 46,
  kProgressWaiting = 47,
  kProgressFinishing = 48,           // fills the bar
  kProgressRestored = 49,            // fills the bar
};

// The numbers a per-drive base type is followed by: 1 to this.
inline constexpr std::int32_t kProgressPerDriveCount = 10;
