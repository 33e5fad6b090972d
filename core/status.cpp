/*
 * Translates status codes in two independent ways: to the string id of a message, by position in a
 * table, and to the constant's own spelling, by a switch. The two cover different ranges. The
 * table has a row for each value from 0 to -59, even for values without a constant such as -5,
 * while the switch also knows codes below -59, such as ST_ERR_FILE_WRITE, that have no message id.
 */
#include "core/status.h"

// The ids of the codes -1 … -59 in order; 0 → 108 heads the table.
const StatusMessage kStatusMessages[kStatusMessageCount] = {
    {0, 108},    {-1, 109},   {-2, 110},   {-3, 111},   {-4, 112},   {-5, 113},   {-6, 114},
    {-7, 115},   {-8, 116},   {-9, 117},   {-10, 118},  {-11, 119},  {-12, 120},  {-13, 121},
    {-14, 122},  {-15, 123},  {-16, 124},  {-17, 125},  {-18, 126},  {-19, 127},  {-20, 128},
    {-21, 129},  {-22, 130},  {-23, 131},  {-24, 132},  {-25, 133},  {-26, 134},  {-27, 135},
    {-28, 136},  {-29, 137},  {-30, 170},  {-31, 150},  {-32, 149},  {-33, 174},  {-34, 175},
    {-35, 176},  {-36, 178},  {-37, 179},  {-38, 177},  {-39, 180},  {-40, 195},  {-41, 100},
    {-42, 197},  {-43, 210},  {-44, 211},  {-45, 212},  {-46, 213},  {-47, 214},  {-48, 215},
    {-49, 216},  {-50, 217},  {-51, 219},  {-52, 220},  {-53, 221},  {-54, 222},  {-55, 622},
    {-56, 623},  {-57, 624},  {-58, 629},  {-59, 634},
};

std::uint32_t StatusMessageId(StStatus status) {
  // Keeps the negated status a valid index, 0 to 59; this bound has to move together with the
  // table's last row.
  if (status > 0 || status < -59) return 0;
  // Row n must hold code -n, because the row's status field is not compared here:
  // ST_ERR_VOLUME_LOCK, -31, reads row 31 and gives 150.
  return kStatusMessages[-status].stringId;
}

const char* StatusName(StStatus status) {
  switch (status) {
// The # operator spells out the argument as written, so the returned name cannot drift from the
// constant.
#define ST_NAME(code) \
  case code: return #code;
    // A constant without a line here yields null, and two constants with the same value would not
    // compile, as duplicate case labels.
    ST_NAME(ST_OK)
    ST_NAME(ST_ERR_GENERIC)
    ST_NAME(ST_ERR_INDEX_RANGE)
    ST_NAME(ST_ERR_FIELD_RANGE)
    ST_NAME(ST_ERR_DRIVE_KIND)
    ST_NAME(ST_ERR_INFO_TYPE)
    ST_NAME(ST_ERR_PARAM_RANGE)
    ST_NAME(ST_ERR_PAYLOAD_SIZE)
    ST_NAME(ST_ERR_FILE_OPEN)
    ST_NAME(ST_ERR_FILE_READ)
    ST_NAME(ST_ERR_RECOVERY_WRITE)
    ST_NAME(ST_ERR_RECOVERY_NOT_FOUND)
    ST_NAME(ST_ERR_EVENT_CREATE)
    ST_NAME(ST_ERR_RECOVERY_TIMEOUT)
    ST_NAME(ST_ERR_ENUM_KEY)
    ST_NAME(ST_ERR_NO_DRIVE_LETTER)
    ST_NAME(ST_ERR_ASPI_LOAD)
    ST_NAME(ST_ERR_ASPI_ENTRY)
    ST_NAME(ST_ERR_ASPI_STATUS)
    ST_NAME(ST_ERR_DEVICE_NOT_FOUND)
    ST_NAME(ST_ERR_SCSI_COMMAND)
    ST_NAME(ST_ERR_DEVICE_OPEN)
    ST_NAME(ST_ERR_DEVICE_CONTROL)
    ST_NAME(ST_ERR_NO_DEVICE)
    ST_NAME(ST_ERR_PLATFORM)
    ST_NAME(ST_ERR_RESOURCE)
    ST_NAME(ST_ERR_VOLUME_LOCK)
    ST_NAME(ST_ERR_VOLUME_UNLOCK)
    ST_NAME(ST_ERR_BAD_CHS)
    ST_NAME(ST_ERR_CHS_RANGE)
    ST_NAME(ST_ERR_SECTOR_READ)
    ST_NAME(ST_ERR_SECTOR_WRITE)
    ST_NAME(ST_ERR_FAT_TYPE)
    ST_NAME(ST_ERR_VOLUME_DISMOUNT)
    ST_NAME(ST_ERR_IMAGE_LOAD)
    ST_NAME(ST_ERR_COMMAND_LINE)
    ST_NAME(ST_ERR_MEDIA_TABLE)
    ST_NAME(ST_ERR_MUTEX)
    ST_NAME(ST_ERR_ALREADY_RUNNING)
    ST_NAME(ST_ERR_DEVICE_LOST)
    ST_NAME(ST_ERR_DRIVE_MAP)
    ST_NAME(ST_ERR_NOT_INT13_DRIVE)
    ST_NAME(ST_ERR_VERIFY)
    ST_NAME(ST_ERR_NOT_ADMIN)
    ST_NAME(ST_ERR_NO_MESSAGE)
    ST_NAME(ST_ERR_RESOURCE_LIBRARY)
    ST_NAME(ST_ERR_INSTANCE_EXISTS)
    ST_NAME(ST_ERR_STRING_NOT_FOUND)
    ST_NAME(ST_ERR_VENDOR_SENSE)
    ST_NAME(ST_ERR_FILE_WRITE)
#undef ST_NAME
    default: return nullptr;
  }
}
