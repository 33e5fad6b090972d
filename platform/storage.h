// Drive letters, the disk-interface enumeration and the device controls of
// the storage stack, with their Windows codes and record layouts.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace plat {

// GetDriveTypeW answers.
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

// Bit 0 is A:, bit 25 Z:.
DWORD GetLogicalDrives();
// root: "X:\" (or "X:"); anything else: DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeW(LPCWSTR root);

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
bool operator==(const GUID& a, const GUID& b);

inline constexpr GUID GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

using HDEVINFO = HANDLE;
using HWND = void*;
inline constexpr DWORD DIGCF_PRESENT = 0x02;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
  WCHAR DevicePath[1];
};

struct SP_DEVINFO_DATA;

// A snapshot of the present interfaces of a class (only present device
// interfaces are listed; the flags must ask for them).
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* classGuid,
                                 DWORD index, SP_DEVICE_INTERFACE_DATA* data);
// A buffer too small: ERROR_INSUFFICIENT_BUFFER and the size needed in required.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* required, SP_DEVINFO_DATA* device);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// Device control codes.
inline constexpr DWORD IOCTL_SCSI_PASS_THROUGH = 0x4D004;
inline constexpr DWORD IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000;
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT = 0x7400C;
inline constexpr DWORD IOCTL_DISK_SET_DRIVE_LAYOUT = 0x7C010;
inline constexpr DWORD IOCTL_DISK_DELETE_DRIVE_LAYOUT = 0x7C100;
inline constexpr DWORD FSCTL_LOCK_VOLUME = 0x90018;
inline constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x9001C;
inline constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x90020;


// SCSI_PASS_THROUGH (the buffered request): 44 bytes, data and sense at
// offsets inside the same buffer. The direct request carries the data
// buffer's address; in its form for this platform's pointer width the
// address is 8 bytes wide and the record 56 bytes long.
inline constexpr std::uint16_t kScsiPassThroughLength = 44;
inline constexpr std::uint16_t kScsiPassThroughDirectLength = 56;
inline constexpr std::uint8_t SCSI_IOCTL_DATA_OUT = 0;
inline constexpr std::uint8_t SCSI_IOCTL_DATA_IN = 1;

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

}  // namespace plat
