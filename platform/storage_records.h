// The records the storage device controls carry (storage.h names the
// controls), laid out as Windows lays them out for this build's width:
// the SCSI pass-through records, the geometry, the drive layout and the
// storage property query with its device descriptor.
//
// Only types and records live here, no constant whose name the system's
// headers define as a macro and no call, so that the Windows backend can
// check these records against the system's own (platform/windows/).
#pragma once

#include <cstdint>

#include "platform/win_type_names.h"

namespace plat {

// Where the fields of SCSI_PASS_THROUGH (the buffered request: data and sense
// at offsets inside the same buffer) and SCSI_PASS_THROUGH_DIRECT (the data
// buffer's address instead of its offset) lie. Both records have the same
// layout at one width; from DataBufferOffset (a ULONG_PTR) or DataBuffer (a
// pointer) on, the fields and the record's length follow the pointer width,
// so a 32-bit and a 64-bit program send records of different shapes, and a
// record of the other width is refused by the system.
struct PassThroughLayout {
  std::uint16_t length;           // the record's size, which its Length field carries
  std::uint32_t dataBufferAt;     // DataBufferOffset, or DataBuffer of the direct record
  std::uint32_t dataBufferWidth;  // 4 or 8 bytes
  std::uint32_t senseInfoOffsetAt;
  std::uint32_t cdbAt;            // 16 bytes
};
// The fields before DataBufferOffset lie alike at both widths.
inline constexpr std::uint32_t kPassThroughScsiStatusAt = 2;
inline constexpr std::uint32_t kPassThroughCdbLengthAt = 6;
inline constexpr std::uint32_t kPassThroughSenseInfoLengthAt = 7;
inline constexpr std::uint32_t kPassThroughDataInAt = 8;
inline constexpr std::uint32_t kPassThroughDataTransferLengthAt = 12;
inline constexpr std::uint32_t kPassThroughTimeOutValueAt = 16;
inline constexpr std::uint32_t kPassThroughCdbSize = 16;

inline constexpr PassThroughLayout kPassThroughLayout32{44, 20, 4, 24, 28};
inline constexpr PassThroughLayout kPassThroughLayout64{56, 24, 8, 32, 36};
// The layout of this build, the one its system expects.
inline constexpr PassThroughLayout kPassThroughLayout =
    sizeof(void*) == 8 ? kPassThroughLayout64 : kPassThroughLayout32;
inline constexpr std::uint16_t kScsiPassThroughLength = kPassThroughLayout.length;
inline constexpr std::uint16_t kScsiPassThroughDirectLength = kPassThroughLayout.length;
static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "a pass-through record exists for 32 and 64 bits only");

// 24 bytes.
struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  DWORD MediaType;  // 11 removable media, 12 fixed media
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);
inline constexpr DWORD RemovableMedia = 11;
inline constexpr DWORD FixedMedia = 12;

// 32 bytes.
struct PARTITION_INFORMATION {
  LARGE_INTEGER StartingOffset;
  LARGE_INTEGER PartitionLength;
  DWORD HiddenSectors;
  DWORD PartitionNumber;
  BYTE PartitionType;
  BYTE BootIndicator;
  BYTE RecognizedPartition;
  BYTE RewritePartition;
};
static_assert(sizeof(PARTITION_INFORMATION) == 32);

// 8 bytes and one PARTITION_INFORMATION per entry (136 bytes for four).
struct DRIVE_LAYOUT_INFORMATION {
  DWORD PartitionCount;
  DWORD Signature;
  PARTITION_INFORMATION PartitionEntry[1];
};
inline constexpr DWORD DriveLayoutSize(DWORD entries) { return 8 + 32 * entries; }

// IOCTL_STORAGE_QUERY_PROPERTY.
inline constexpr DWORD StorageDeviceProperty = 0;
inline constexpr DWORD PropertyStandardQuery = 0;
struct STORAGE_PROPERTY_QUERY {
  DWORD PropertyId;
  DWORD QueryType;
  BYTE AdditionalParameters[1];
};
// The descriptor's texts lie behind it in the same buffer, at the offsets
// given (0: no such text).
struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BYTE RemovableMedia;
  BYTE CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  DWORD BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);
inline constexpr DWORD BusTypeAta = 3;
inline constexpr DWORD BusTypeUsb = 7;

}  // namespace plat
