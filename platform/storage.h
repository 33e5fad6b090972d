// Drive letters, the disk-interface enumeration and the device controls of
// the storage stack, with their Windows codes; the records the controls
// carry are in storage_records.h.
#pragma once

#include <cstdint>

#include "platform/storage_records.h"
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

// The file system's label of the volume at root ("X:\"). Only the label is
// answered; every other output must be null (or 0 in size).
BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, DWORD* serial,
                           DWORD* maxComponent, DWORD* flags, LPSTR fileSystem, DWORD fileSystemSize);
BOOL SetVolumeLabelA(LPCSTR root, LPCSTR label);

// Bit 0 is A:, bit 25 Z:.
DWORD GetLogicalDrives();
// root: "X:\" (or "X:"); anything else: DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeW(LPCWSTR root);
UINT GetDriveTypeA(LPCSTR root);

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

// The USB device setup class.
inline constexpr GUID GUID_DEVCLASS_USB = {
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

using DEVINST = DWORD;
struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DEVINST DevInst;
  ULONG_PTR Reserved;
};

// A snapshot of the present interfaces of an interface class (flags with
// DIGCF_DEVICEINTERFACE), or of the present devices of a setup class (flags
// without it). Only present devices are listed; the flags must ask for them.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* classGuid,
                                 DWORD index, SP_DEVICE_INTERFACE_DATA* data);
// A buffer too small: ERROR_INSUFFICIENT_BUFFER and the size needed in required.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* required, SP_DEVINFO_DATA* device);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// The devices of a device list made for a setup class.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device);
inline constexpr DWORD SPDRP_HARDWAREID = 0x1;
inline constexpr DWORD REG_MULTI_SZ = 7;
// A device property; the hardware ids are a list of NUL-terminated texts
// ending in an empty one. A device without the property: ERROR_INVALID_DATA.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property,
                                       DWORD* dataType, BYTE* buffer, DWORD bufferSize, DWORD* required);

// The configuration manager: device instance ids and removal of a device
// with everything below it (its disks and their volumes).
using CONFIGRET = DWORD;
inline constexpr CONFIGRET CR_SUCCESS = 0;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 5;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
inline constexpr CONFIGRET CR_REMOVE_VETOED = 0x17;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
enum PNP_VETO_TYPE : DWORD { PNP_VetoTypeUnknown = 0, PNP_VetoOutstandingOpen = 6 };
// The length of the instance id without its terminator.
CONFIGRET CM_Get_Device_ID_Size(ULONG* length, DEVINST device, ULONG flags);
CONFIGRET CM_Get_Device_IDA(DEVINST device, char* buffer, ULONG length, ULONG flags);
// vetoType and vetoName may be null; a refused removal names who refused.
CONFIGRET CM_Query_And_Remove_SubTreeW(DEVINST device, PNP_VETO_TYPE* vetoType, LPWSTR vetoName,
                                       ULONG nameLength, ULONG flags);

// Device control codes.
inline constexpr DWORD IOCTL_SCSI_PASS_THROUGH = 0x4D004;
inline constexpr DWORD IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000;
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT = 0x7400C;
inline constexpr DWORD IOCTL_DISK_SET_DRIVE_LAYOUT = 0x7C010;
inline constexpr DWORD IOCTL_DISK_DELETE_DRIVE_LAYOUT = 0x7C100;
inline constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x2D1400;
inline constexpr DWORD FSCTL_LOCK_VOLUME = 0x90018;
inline constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x9001C;
inline constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x90020;

inline constexpr std::uint8_t SCSI_IOCTL_DATA_OUT = 0;
inline constexpr std::uint8_t SCSI_IOCTL_DATA_IN = 1;

}  // namespace plat
