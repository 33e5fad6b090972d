/*
 * Turns a progress message type into the string id to show and, for erasing or writing a drive,
 * the drive's index. ProgressTextFor tries the three per-drive ranges first and then scans
 * kProgressTexts, so a table row whose type fell inside a range would not be reached. Nothing is
 * stored between calls.
 */
#include "updater/progress_messages.h"

#include "core/progress_types.h"
#include "core/string_ids.h"

namespace {

// The types with a text of their own; the per-drive ranges are below.
struct ProgressText {
  std::int32_t type;
  std::uint32_t stringId;
};
constexpr ProgressText kProgressTexts[] = {
    {kProgressOpenVolume, IDS_PROGRESS_OPEN_VOLUME},
    {kProgressLockVolume, IDS_PROGRESS_LOCK_VOLUME},
    {kProgressPrepareMedia, IDS_PROGRESS_PREPARE_MEDIA},
    {kProgressFirmwareWritten, IDS_PROGRESS_FIRMWARE_WRITTEN},
    {kProgressEraseDataDrive, IDS_PROGRESS_ERASE_DATA_DRIVE},
    {kProgressFormat, IDS_PROGRESS_FORMAT},
    {kProgressWritePartitionTable, IDS_PROGRESS_WRITE_PARTITION_TABLE},
    {kProgressClearSectors, IDS_PROGRESS_CLEAR_SECTORS},
    {kProgressWriteBootSectors, IDS_PROGRESS_WRITE_BOOT_SECTORS},
    {kProgressWriteRootFolder, IDS_PROGRESS_WRITE_ROOT_FOLDER},
    {kProgressUnlockVolume, IDS_PROGRESS_UNLOCK_VOLUME},
    {kProgressCloseVolume, IDS_PROGRESS_CLOSE_VOLUME},
    {kProgressWaiting, IDS_PROGRESS_WAITING},
    {kProgressFinishing, IDS_PROGRESS_FINISHING},
    {kProgressRestored, IDS_PROGRESS_RESTORED},
};

// ProgressTextFor adds to the first FAT id, so the last id must lie exactly kProgressPerDriveCount
// - 1 above it.
static_assert(IDS_PROGRESS_WRITE_FAT_10 == IDS_PROGRESS_WRITE_FAT_1 + kProgressPerDriveCount - 1,
              "the texts of the FATs follow each other");

// The base itself is outside the range: numbers run from 1 to kProgressPerDriveCount.
bool PerDrive(std::int32_t type, std::int32_t base) { return type > base && type <= base + kProgressPerDriveCount; }

}  // namespace

// A type 3 above kProgressEraseDriveBase gives drive index 3, while 3 above kProgressWriteFatBase
// gives IDS_PROGRESS_WRITE_FAT_1 + 2 and no drive.
ProgressTextRef ProgressTextFor(std::int32_t type) {
  if (PerDrive(type, kProgressEraseDriveBase)) return {IDS_PROGRESS_ERASE_DRIVE, type - kProgressEraseDriveBase};
  if (PerDrive(type, kProgressWriteDriveBase)) return {IDS_PROGRESS_WRITE_DRIVE, type - kProgressWriteDriveBase};
  // The FATs' texts follow each other, one per FAT number.
  if (PerDrive(type, kProgressWriteFatBase))
    return {IDS_PROGRESS_WRITE_FAT_1 + static_cast<std::uint32_t>(type - kProgressWriteFatBase - 1), -1};
  for (const ProgressText& row : kProgressTexts) {
    if (row.type == type) return {row.stringId, -1};
  }
  return {0, -1};  // the clear type, the base types and everything unknown
}

bool ProgressFillsBar(std::int32_t type) { return type == kProgressFinishing || type == kProgressRestored; }
