// The ASPI layer of Windows 9x ("WNASPI32.DLL"): its two entry points and
// the request blocks (SRBs) they take, declared from the published ASPI for
// Win32 interface. The blocks are byte-packed. Fields that carry an address
// have the platform's width: on a 32-bit build every block has its published
// size and offsets (checked below); on a 64-bit build the execution block
// grows by the wider buffer and completion addresses.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

namespace plat {

// GetASPI32SupportInfo: bits 8..15 the status (SS_COMP when the layer is
// ready), bits 0..7 the number of host adapters.
using GetASPI32SupportInfoProc = DWORD (*)();
// SendASPI32Command: the block's status (SS_PENDING for an execution request
// that completes later and signals its event).
using SendASPI32CommandProc = DWORD (*)(void* srb);

inline constexpr char kAspiLibraryName[] = "WNASPI32.DLL";
inline constexpr char kAspiSupportEntry[] = "GetASPI32SupportInfo";
inline constexpr char kAspiCommandEntry[] = "SendASPI32Command";

// Request codes (SRB_Cmd).
inline constexpr BYTE SC_HA_INQUIRY = 0x00;
inline constexpr BYTE SC_GET_DEV_TYPE = 0x01;
inline constexpr BYTE SC_EXEC_SCSI_CMD = 0x02;
inline constexpr BYTE SC_ABORT_SRB = 0x03;
inline constexpr BYTE SC_RESET_DEV = 0x04;
inline constexpr BYTE SC_GET_DISK_INFO = 0x06;

// Request status (SRB_Status, and what SendASPI32Command returns).
inline constexpr BYTE SS_PENDING = 0x00;
inline constexpr BYTE SS_COMP = 0x01;
inline constexpr BYTE SS_ABORTED = 0x02;
inline constexpr BYTE SS_ERR = 0x04;
inline constexpr BYTE SS_INVALID_CMD = 0x80;
inline constexpr BYTE SS_INVALID_HA = 0x81;
inline constexpr BYTE SS_NO_DEVICE = 0x82;
inline constexpr BYTE SS_INVALID_SRB = 0xE0;

// Execution flags (SRB_Flags).
inline constexpr BYTE SRB_DIR_IN = 0x08;
inline constexpr BYTE SRB_DIR_OUT = 0x10;
inline constexpr BYTE SRB_EVENT_NOTIFY = 0x40;

// Host adapter status of an execution request (SRB_HaStat).
inline constexpr BYTE HASTAT_OK = 0x00;
inline constexpr BYTE HASTAT_SEL_TO = 0x11;    // selection timeout: no such device
inline constexpr BYTE HASTAT_TIMEOUT = 0x09;   // the request timed out

inline constexpr BYTE SENSE_LEN = 14;

#pragma pack(push, 1)

struct SRB_HAInquiry {
  BYTE SRB_Cmd;        // SC_HA_INQUIRY
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE HA_Count;       // host adapters present
  BYTE HA_SCSI_ID;
  BYTE HA_ManagerId[16];
  BYTE HA_Identifier[16];
  BYTE HA_Unique[16];
  WORD HA_Rsvd1;
};

struct SRB_GetDiskInfo {
  BYTE SRB_Cmd;        // SC_GET_DISK_INFO
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  BYTE SRB_DriveFlags;
  BYTE SRB_Int13HDriveInfo;  // BIOS drive number (0x80 and above), when the disk has one
  BYTE SRB_Heads;
  BYTE SRB_Sectors;
  BYTE SRB_Rsvd1[10];
};

struct SRB_ExecSCSICmd {
  BYTE SRB_Cmd;        // SC_EXEC_SCSI_CMD
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  WORD SRB_Rsvd1;
  DWORD SRB_BufLen;
  BYTE* SRB_BufPointer;
  BYTE SRB_SenseLen;
  BYTE SRB_CDBLen;
  BYTE SRB_HaStat;
  BYTE SRB_TargStat;
  void* SRB_PostProc;  // with SRB_EVENT_NOTIFY: the event signalled at completion
  BYTE SRB_Rsvd2[20];
  BYTE CDBByte[16];
  BYTE SenseArea[SENSE_LEN + 2];
};

#pragma pack(pop)

static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(sizeof(SRB_GetDiskInfo) == 24);
static_assert(offsetof(SRB_GetDiskInfo, SRB_Int13HDriveInfo) == 11);
static_assert(sizeof(void*) != 4 || sizeof(SRB_ExecSCSICmd) == 80);
static_assert(sizeof(void*) != 4 || offsetof(SRB_ExecSCSICmd, CDBByte) == 48);
static_assert(sizeof(void*) != 4 || offsetof(SRB_ExecSCSICmd, SenseArea) == 64);
static_assert(sizeof(SRB_ExecSCSICmd) == 72 + 2 * sizeof(void*));

}  // namespace plat
