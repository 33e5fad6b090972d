// The transport for the Windows 9x family (platform classes 0 and 1): SCSI
// requests through the ASPI layer ("WNASPI32.DLL", the player as target 0,
// LUN 0 of one host adapter), completed in the background and signalled by
// an event while the calling thread keeps the user interface alive; volume
// locks, geometry and the drive map through DOS block-device calls sent to
// the VWIN32 device. Sectors move as READ(10)/WRITE(10) commands, at
// absolute sector numbers of the player's disk. The player's identification
// pages are read with the same INQUIRY requests as on the pass-through
// transport, through the layer: without them no restore could start.
#pragma once

#include <cstdint>
#include <string>

#include "platform/aspi.h"
#include "platform/vwin32.h"
#include "transport/st_scsi.h"

class CStScsi_9x : public CStScsi {
 public:
  // Loads the ASPI layer and asks it whether it is ready; the outcome is the
  // status (ST_ERR_ASPI_LOAD, ST_ERR_ASPI_ENTRY, ST_ERR_ASPI_STATUS).
  explicit CStScsi_9x(CStDeviceOwner* owner, std::string name = "CStScsi_9x");
  ~CStScsi_9x() override;

  StStatus Open() override;
  StStatus LockVolume(int flag) override;
  StStatus LockForFormat(int flag) override;
  StStatus UnlockForFormat(int flag) override;
  StStatus UnlockVolume(int flag) override;
  StStatus Close() override;
  StStatus DismountVolume() override;
  StStatus GetGeometry(plat::DISK_GEOMETRY& geometry) override;
  bool ReadIdentityNumbers(std::uint32_t* first, std::uint32_t* second, std::uint32_t* third) override;
  StStatus CountPlayers(std::uint32_t& count) override;
  StStatus FindPlayerDrive() override;
  StStatus ExecuteCdb(const CStByteArray& block, std::int32_t cdbLength, bool isWrite,
                      CStByteArray& dataIn) override;

  std::uint8_t GetHostAdapter() const { return hostAdapter_; }
  // The sense text of the stored sense data (the error record's text).
  std::wstring SenseText() const;

  static constexpr std::uint8_t kNoHostAdapter = 255;
  static constexpr std::uint8_t kFlagsRead = plat::SRB_DIR_IN | plat::SRB_EVENT_NOTIFY;    // 0x48
  static constexpr std::uint8_t kFlagsWrite = plat::SRB_DIR_OUT | plat::SRB_EVENT_NOTIFY;  // 0x50
  static constexpr std::uint8_t kSenseLength = plat::SENSE_LEN;                            // 14
  // Permissions of the lock for formatting (a lock of level 0 otherwise).
  static constexpr plat::DWORD kFormatPermissions = 4;

 private:
  // One generic block-device call on a VWIN32 handle for a drive letter:
  // true when the call succeeded with the carry flag clear.
  static bool DosIoctl(plat::HANDLE vwin32, wchar_t letter, std::uint8_t category, std::uint8_t minor,
                       plat::DWORD_PTR edx, bool carryPreset, plat::DWORD* error);
  // The same with category 48h and, if that fails, once more with 08h.
  static bool DosIoctlEitherCategory(plat::HANDLE vwin32, wchar_t letter, std::uint8_t minor,
                                     plat::DWORD_PTR edx, plat::DWORD* error);
  StStatus Lock(int flag, plat::DWORD permissions);
  // The drive map of a letter (ST_ERR_DRIVE_MAP when both categories fail).
  static StStatus QueryDriveMap(plat::HANDLE vwin32, wchar_t letter, plat::DRIVE_MAP_INFO& map);
  // The letter of the player on host adapter `adapter`: through its BIOS
  // drive number and the drive map, or through the SCSI enumeration keys.
  StStatus LetterFromBiosUnit(std::uint8_t adapter, wchar_t& letter);
  StStatus LetterFromRegistry(const std::uint8_t (&inquiry)[96], wchar_t& letter);
  // Sends a filled execution block and waits for its event, pumping the
  // user interface: false when it was not accepted as pending or the wait
  // failed; stillPending when the layer still holds the block.
  bool Submit(plat::SRB_ExecSCSICmd& srb, plat::HANDLE event, bool* stillPending);
  // One information page (INQUIRY with EVPD) into buffer, size bytes,
  // zero-filled first; true when the request completed. Nothing is recorded.
  bool ReadPage(std::uint8_t page, std::uint8_t* buffer, std::uint32_t size) override;
  static plat::HANDLE OpenVwin32();
  void CloseHandleIfOpen();
  CStError* ErrorRecord() const;

  std::uint8_t hostAdapter_ = kNoHostAdapter;
  plat::HMODULE library_ = nullptr;
  plat::GetASPI32SupportInfoProc supportEntry_ = nullptr;
  plat::SendASPI32CommandProc commandEntry_ = nullptr;
};
