// Status codes of the device library: 0 is success, every failure a negative
// value from this one table.
#pragma once

#include <cstdint>

using StStatus = std::int32_t;

inline constexpr StStatus ST_OK = 0;
inline constexpr StStatus ST_ERR_GENERIC = -1;
inline constexpr StStatus ST_ERR_INDEX_RANGE = -2;
inline constexpr StStatus ST_ERR_FIELD_RANGE = -3;
inline constexpr StStatus ST_ERR_DRIVE_KIND = -4;
inline constexpr StStatus ST_ERR_INFO_TYPE = -8;
inline constexpr StStatus ST_ERR_PARAM_RANGE = -9;
inline constexpr StStatus ST_ERR_PAYLOAD_SIZE = -10;
inline constexpr StStatus ST_ERR_FILE_OPEN = -11;
inline constexpr StStatus ST_ERR_FILE_READ = -12;
inline constexpr StStatus ST_ERR_RECOVERY_WRITE = -13;
inline constexpr StStatus ST_ERR_RECOVERY_NOT_FOUND = -14;
inline constexpr StStatus ST_ERR_EVENT_CREATE = -15;
inline constexpr StStatus ST_ERR_RECOVERY_TIMEOUT = -16;
inline constexpr StStatus ST_ERR_ENUM_KEY = -17;
inline constexpr StStatus ST_ERR_NO_DRIVE_LETTER = -18;
inline constexpr StStatus ST_ERR_ASPI_LOAD = -19;
inline constexpr StStatus ST_ERR_ASPI_ENTRY = -20;
inline constexpr StStatus ST_ERR_ASPI_STATUS = -21;
inline constexpr StStatus ST_ERR_DEVICE_NOT_FOUND = -22;
inline constexpr StStatus ST_ERR_SCSI_COMMAND = -23;
inline constexpr StStatus ST_ERR_DEVICE_OPEN = -24;
inline constexpr StStatus ST_ERR_DEVICE_CONTROL = -25;
inline constexpr StStatus ST_ERR_NO_DEVICE = -26;
inline constexpr StStatus ST_ERR_PLATFORM = -27;
inline constexpr StStatus ST_ERR_RESOURCE = -28;
inline constexpr StStatus ST_ERR_VOLUME_LOCK = -31;
inline constexpr StStatus ST_ERR_VOLUME_UNLOCK = -32;
inline constexpr StStatus ST_ERR_BAD_CHS = -33;
inline constexpr StStatus ST_ERR_CHS_RANGE = -34;
inline constexpr StStatus ST_ERR_SECTOR_READ = -36;
inline constexpr StStatus ST_ERR_SECTOR_WRITE = -37;
inline constexpr StStatus ST_ERR_FAT_TYPE = -39;
inline constexpr StStatus ST_ERR_VOLUME_DISMOUNT = -40;
inline constexpr StStatus ST_ERR_IMAGE_LOAD = -41;
inline constexpr StStatus ST_ERR_COMMAND_LINE = -42;
inline constexpr StStatus ST_ERR_MEDIA_TABLE = -43;
inline constexpr StStatus ST_ERR_MUTEX = -51;
inline constexpr StStatus ST_ERR_ALREADY_RUNNING = -52;
inline constexpr StStatus ST_ERR_DEVICE_LOST = -53;
inline constexpr StStatus ST_ERR_DRIVE_MAP = -55;
inline constexpr StStatus ST_ERR_NOT_INT13_DRIVE = -56;
inline constexpr StStatus ST_ERR_VERIFY = -57;
inline constexpr StStatus ST_ERR_NOT_ADMIN = -58;
inline constexpr StStatus ST_ERR_NO_MESSAGE = -60;
inline constexpr StStatus ST_ERR_RESOURCE_LIBRARY = -61;
inline constexpr StStatus ST_ERR_INSTANCE_EXISTS = -62;
inline constexpr StStatus ST_ERR_STRING_NOT_FOUND = -63;
inline constexpr StStatus ST_ERR_VENDOR_SENSE = -65;
// A file the restore needs could not be written (the player's identity
// block); the error record names the file.
inline constexpr StStatus ST_ERR_FILE_WRITE = -66;
// The player was restored and verified, but its data drive's label could
// not be read or set; the error record holds the system's error.
inline constexpr StStatus ST_ERR_VOLUME_LABEL = -67;

// The message table: the string id shown for a status code, for every code
// from 0 to -59, in table order. Codes outside -59 … 0 have no message.
struct StatusMessage {
  StStatus status;
  std::uint32_t stringId;
};
inline constexpr std::uint32_t kStatusMessageCount = 60;
extern const StatusMessage kStatusMessages[kStatusMessageCount];

// The string id of a status code's message, or 0 when it has none.
std::uint32_t StatusMessageId(StStatus status);

// The constant's name ("ST_ERR_VERIFY"), or null for a value without one.
const char* StatusName(StStatus status);
