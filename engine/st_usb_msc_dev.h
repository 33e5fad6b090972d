// The player in USB mass-storage mode: it owns the transport, the data drive
// and the system drives, and carries out every device-level step of a
// restore: open and identify, lock the volume, rewrite the whole media
// (erase, allocate, write and verify every firmware drive, erase and format
// the data drive), reset the chip, unlock and close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/st_version_info.h"
#include "engine/st_device.h"
#include "protocol/logical_drive_table.h"

class CStScsi;
class CStDataDrive;
class CStFormatter;
class CStSystemDrive;
class CStSystemDrivePtrArray;

class CStUsbMscDev : public CStDevice {
 public:
  CStUsbMscDev(CStDeviceOwner* updater, std::string name = "CStUsbMscDev");
  ~CStUsbMscDev() override;
  CStUsbMscDev(const CStUsbMscDev&) = delete;
  CStUsbMscDev& operator=(const CStUsbMscDev&) = delete;

  // ST_OK, or ST_ERR_MEDIA_TABLE for a usable player whose table could not
  // be read (blank media), or the failure.
  StStatus Open();
  // The parts of the media phase whose progress steps GetStepCount counts
  // (the whole phase adds the formatter's steps and 2); any other kind
  // counts 0.
  static constexpr std::int32_t kStepsMediaPhase = 0;     // the whole media phase: 2n + 21 for n system drives
  static constexpr std::int32_t kStepsFirmwareDrives = 1;  // the firmware drives: 2n + 6
  static constexpr std::int32_t kStepsCloseVolume = 3;    // unlock and close the volume
  static constexpr std::int32_t kStepsOpenVolume = 4;     // open and lock the volume
  std::int32_t GetStepCount(std::int32_t kind) const;
  StStatus OpenAndLockVolume();
  StStatus RewriteMedia();
  StStatus ResetChip();
  StStatus UnlockAndCloseVolume();
  // Before the player is removed: it writes its cache to the flash (what
  // the host wrote since the last verify, the label), then the handle the
  // command opened is closed again.
  StStatus SynchronizeCache();
  void Close();
  wchar_t GetDriveLetter() const { return driveLetter_; }

  // For inspection.
  CStScsi* GetTransport() const { return transport_.get(); }
  const LogicalDriveTable& GetLogicalTable() const { return logicalTable_; }
  bool IsBlankMedia() const { return blankMedia_ != 0; }
  // Whether the last restore of the media sent the player a command that
  // changes its flash (from the first erase on): until then a failure has
  // left the player as it was.
  bool MediaWritten() const { return mediaWritten_; }
  // The index of the firmware drive whose read-back failed in the last
  // restore, 0 when none did.
  std::uint8_t VerifyFailedDrive() const { return verifyFailedDrive_; }
  std::uint16_t GetChipRevision() const { return chipRevision_; }
  CStSystemDrive* SystemDrive(std::uint32_t i) const;
  CStDataDrive* DataDrive() const { return dataDrive_.get(); }
  const CStVersionInfoPtrArray* DeviceComponentVersions() const { return deviceComponentVersions_.get(); }
  const CStVersionInfoPtrArray* FileComponentVersions() const { return fileComponentVersions_.get(); }
  const CStVersionInfo& DeviceProductVersion() const { return deviceProductVersion_; }
  const CStVersionInfo& FileProductVersion() const { return fileProductVersion_; }
  StStatus BuildAllocationRequest(LogicalDriveTable& request) const;

 private:
  StStatus CreateTransport();
  void ResetState();
  StStatus ReadChipRevision();
  StStatus ReadLogicalTable();
  StStatus EraseMedia();
  StStatus AllocateMedia(const LogicalDriveTable& request);
  StStatus BindDrives();
  StStatus MapDrives();
  StStatus GetVersions(bool skipDevice);
  StStatus WriteSystemDrives(const CStFormatter& formatter);
  // Whether the data drive, at the size it reports, can be formatted as the
  // command line asks; decided before anything on the player is erased.
  StStatus CheckDataDriveFormat(const CStFormatter& formatter);
  StStatus SystemSectorSize(std::uint32_t& unit);
  // The bytes the rest of a rewrite attempt moves, from the drive table the
  // allocation gave: every firmware drive and the format of the data drive.
  std::uint64_t PlannedBytes(const CStFormatter& formatter) const;
  // The last failure was the player leaving the machine.
  bool PlayerLeft() const;
  void Message(std::int32_t type, std::int32_t argument);
  void DriveMessage(std::int32_t type, std::int32_t argument, std::uint32_t index);
  void Pump();
  const LogicalDriveEntry* FindEntry(std::uint8_t type, std::uint8_t tag, bool anyTag) const;

  std::unique_ptr<CStScsi> transport_;
  std::unique_ptr<CStDataDrive> dataDrive_;
  std::unique_ptr<CStSystemDrivePtrArray> systemDrives_;
  std::unique_ptr<CStVersionInfoPtrArray> deviceComponentVersions_;
  std::unique_ptr<CStVersionInfoPtrArray> fileComponentVersions_;
  CStVersionInfo deviceProductVersion_{"CStVersionInfo"};
  CStVersionInfo fileProductVersion_{"CStVersionInfo"};
  std::int32_t blankMedia_ = 0;
  bool mediaWritten_ = false;
  std::uint8_t verifyFailedDrive_ = 0;
  LogicalDriveTable logicalTable_{};
  std::uint8_t systemDriveCount_ = 0;
  std::uint16_t chipRevision_ = 0;
  // The data drive's sector size as READ CAPACITY last gave it; a blank
  // player's drive has none to tell before it is allocated.
  std::uint32_t dataSectorSize_ = 512;
  wchar_t driveLetter_ = 0;
};
