#include "app/error_text_table.h"

#include "app/exe_strings.h"
#include "core/string_ids.h"

namespace {

// Codes that no operation of the library returns but the message table still
// answers (they have no name of their own).
constexpr StStatus kRestoreFailedCode = -64;
constexpr StStatus kUnknownErrorCode = -59;
constexpr StStatus kPlayerReportedCode = -50;
constexpr StStatus kInternal44 = -44, kInternal45 = -45, kInternal46 = -46, kInternal47 = -47, kInternal48 = -48,
                   kInternal49 = -49;

constexpr ErrorTextRule kRules[] = {
    {kRestoreFailedCode, ErrorMainText::kString, IDS_RESTORE_FAILED, ErrorDetails::kSystem},
    // The resource manager puts the library's path into the record.
    {ST_ERR_RESOURCE_LIBRARY, ErrorMainText::kStringWithRecord, IDS_EXE_RESOURCE_LIBRARY_MISSING,
     ErrorDetails::kSystem},
    {kUnknownErrorCode, ErrorMainText::kMessage, 0, ErrorDetails::kSystem},
    {kInternal49, ErrorMainText::kMessage, 0, ErrorDetails::kSystem},
    {kInternal48, ErrorMainText::kMessage, 0, ErrorDetails::kSystem},
    {kInternal47, ErrorMainText::kMessage, 0, ErrorDetails::kSystem},
    {kInternal46, ErrorMainText::kMessage, 0, ErrorDetails::kSystem},
    {kInternal45, ErrorMainText::kMessage, 0, ErrorDetails::kSystem},
    {kInternal44, ErrorMainText::kMessage, 0, ErrorDetails::kSystem},
    {ST_ERR_IMAGE_LOAD, ErrorMainText::kMessage, 0, ErrorDetails::kSystem},
    // A vendor-sense failure reaches the user as a failed sector write: show
    // what the player said rather than the system's silence.
    {ST_ERR_SECTOR_WRITE, ErrorMainText::kMessage, 0, ErrorDetails::kPlayerOrSystem},
    {ST_ERR_RESOURCE, ErrorMainText::kMessage, 0, ErrorDetails::kSystem},
    // A download to a player in recovery mode: what the device or the
    // system answered.
    {ST_ERR_RECOVERY_WRITE, ErrorMainText::kMessage, 0, ErrorDetails::kSystem},
    {ST_ERR_RECOVERY_TIMEOUT, ErrorMainText::kMessage, 0, ErrorDetails::kSystem},
    {kPlayerReportedCode, ErrorMainText::kString, IDS_RESTORE_FAILED, ErrorDetails::kMessageAndRecord},
    {ST_ERR_DEVICE_CONTROL, ErrorMainText::kSystemOrMessage, 0, ErrorDetails::kNone},
    {ST_ERR_SCSI_COMMAND, ErrorMainText::kMessage, 0, ErrorDetails::kPlayerAndRecord},
    // The record's value names the drive whose file could not be opened.
    {ST_ERR_FILE_OPEN, ErrorMainText::kMessageWithDriveFile, 0, ErrorDetails::kNone},
    // The record's text is the identity file's path.
    {ST_ERR_FILE_WRITE, ErrorMainText::kStringWithRecord, IDS_IDENTITY_NOT_WRITTEN, ErrorDetails::kSystem},
    // The record's text says what holds the volume, where the system knows.
    {ST_ERR_VOLUME_LOCK, ErrorMainText::kMessage, 0, ErrorDetails::kRecord},
    // The restore itself succeeded; only the label step after it did not.
    {ST_ERR_VOLUME_LABEL, ErrorMainText::kString, IDS_RESTORED_LABEL_FAILED, ErrorDetails::kSystem},
};

}  // namespace

std::span<const ErrorTextRule> ErrorTextRules() { return kRules; }

const ErrorTextRule* FindErrorTextRule(StStatus status) {
  for (const ErrorTextRule& rule : kRules) {
    if (rule.status == status) return &rule;
  }
  return nullptr;
}
