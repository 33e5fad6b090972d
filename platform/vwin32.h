// The VWIN32 device of Windows 9x ("\\.\VWIN32"): DOS calls made through
// DeviceIoControl. The program uses the generic block-device IOCTL (INT 21h
// function 440Dh): volume locks and unlocks, the drive map and the device
// parameters of a drive letter.
//
// The register block holds registers of the platform's width, since EDX can
// carry the address of a parameter block: 28 bytes on a 32-bit build, as
// VWIN32 takes it.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

namespace plat {

inline constexpr wchar_t kVwin32DeviceName[] = L"\\\\.\\vwin32";

// Control codes of the VWIN32 device.
inline constexpr DWORD VWIN32_DIOC_DOS_IOCTL = 1;  // INT 21h function 44xxh

struct DIOC_REGISTERS {
  DWORD_PTR reg_EBX;
  DWORD_PTR reg_EDX;
  DWORD_PTR reg_ECX;
  DWORD_PTR reg_EAX;
  DWORD_PTR reg_EDI;
  DWORD_PTR reg_ESI;
  DWORD_PTR reg_Flags;
};
static_assert(sizeof(DIOC_REGISTERS) == 7 * sizeof(void*));

inline constexpr DWORD_PTR CARRY_FLAG = 0x0001;

// EAX of the generic block-device IOCTL; ECX holds the category (high byte)
// and the minor code (low byte), EBX the drive number (A: = 1).
inline constexpr DWORD kDosGenericBlockIoctl = 0x440D;
inline constexpr BYTE kIoctlCategoryFat32 = 0x48;  // FAT32-aware form (Windows 95 OSR2 and later)
inline constexpr BYTE kIoctlCategoryDisk = 0x08;
inline constexpr BYTE kIoctlGetDeviceParams = 0x60;
inline constexpr BYTE kIoctlGetDriveMapInfo = 0x6F;
inline constexpr BYTE kIoctlLockLogical = 0x4A;
inline constexpr BYTE kIoctlLockPhysical = 0x4B;
inline constexpr BYTE kIoctlUnlockLogical = 0x6A;
inline constexpr BYTE kIoctlUnlockPhysical = 0x6B;

// DOS error codes a failing call leaves in AX (carry set).
inline constexpr DWORD kDosErrorInvalidFunction = 0x01;
inline constexpr DWORD kDosErrorInvalidDrive = 0x0F;
inline constexpr DWORD kDosErrorAccessDenied = 0x05;
inline constexpr DWORD kDosErrorLockViolation = 0x21;

#pragma pack(push, 1)

// Minor code 6Fh.
struct DRIVE_MAP_INFO {
  BYTE dmiAllocationLength;  // 16
  BYTE dmiInfoLength;
  BYTE dmiFlags;             // PROT_MODE_* bits
  BYTE dmiInt13Unit;         // BIOS unit, 0xFF when the drive has none
  DWORD dmiAssociatedDriveMap;
  ULONGLONG dmiPartitionStartRBA;
};

// Minor code 60h: the device parameters with the drive's BIOS parameter
// block. The first byte (special functions) is 0 on the way in: the
// parameters of the medium in the drive.
struct DOS_DEVICE_PARAMS {
  BYTE dpSpecFunc;
  BYTE dpDevType;
  WORD dpDevAttr;
  WORD dpCylinders;
  BYTE dpMediaType;
  WORD dpBytesPerSec;  // the BIOS parameter block begins here
  BYTE dpSecPerClust;
  WORD dpResSectors;
  BYTE dpFATs;
  WORD dpRootDirEnts;
  WORD dpSectors;
  BYTE dpMedia;
  WORD dpFATsecs;
  WORD dpSecPerTrack;
  WORD dpHeads;
  DWORD dpHiddenSecs;
  DWORD dpHugeSectors;
  BYTE dpReserved[52];  // the FAT32 part of the parameter block, and room
};

#pragma pack(pop)

static_assert(sizeof(DRIVE_MAP_INFO) == 16);
static_assert(offsetof(DRIVE_MAP_INFO, dmiInt13Unit) == 3);
static_assert(offsetof(DOS_DEVICE_PARAMS, dpCylinders) == 4);
static_assert(offsetof(DOS_DEVICE_PARAMS, dpMediaType) == 6);
static_assert(offsetof(DOS_DEVICE_PARAMS, dpBytesPerSec) == 7);
static_assert(offsetof(DOS_DEVICE_PARAMS, dpSecPerTrack) == 20);
static_assert(offsetof(DOS_DEVICE_PARAMS, dpHeads) == 22);
static_assert(sizeof(DOS_DEVICE_PARAMS) == 84);

// dmiFlags bits.
inline constexpr BYTE PROT_MODE_LOGICAL_DRIVE = 0x01;
inline constexpr BYTE PROT_MODE_PHYSICAL_DRIVE = 0x02;
inline constexpr BYTE PROT_MODE_ONLY_DRIVE = 0x04;
inline constexpr BYTE PROT_MODE_EJECT = 0x08;

}  // namespace plat
