// The player's logical drives on the host side: a system drive writes its
// firmware image through the vendor drive-sector commands, verifies it and
// stores its versions; the data drive gives the formatter sector access
// through the ordinary disk commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/st_array.h"
#include "core/st_base.h"
#include "core/st_byte_array.h"
#include "core/st_version_info.h"
#include "protocol/logical_drive_table.h"

class CStDeviceOwner;
class CStFwComponent;
class CStScsi;

class CStDrive : public CStBase {
 public:
  CStDrive(std::uint8_t type, std::string name);
  ~CStDrive() override = default;

  virtual void ReleaseComponent() = 0;
  virtual StStatus Bind(CStScsi* transport, CStDeviceOwner* updater, const LogicalDriveEntry* entry) = 0;
  virtual StStatus GetLayoutEntry(LogicalDriveEntry* entry) const;
  virtual void SetDriveIndex(std::uint8_t index) { driveIndex_ = index; }
  virtual std::uint8_t GetDriveIndex() const { return driveIndex_; }
  // 1 when the player's drive is at least as large as the drive must be.
  virtual StStatus HasRequiredSize(std::int32_t& flag) const = 0;
  virtual StStatus GetSectorSize(std::uint32_t& sectorSize);
  virtual StStatus GetSizeInfo(std::uint64_t& size);
  virtual StStatus EraseDrive();
  virtual std::uint8_t GetTag() const { return layoutEntry_.tag; }
  virtual void SetTag(std::uint8_t tag) { layoutEntry_.tag = tag; }

  void SetDeviceEntry(const LogicalDriveEntry* entry);
  void SetLayoutEntry(const LogicalDriveEntry* entry);
  void SetTransport(CStScsi* transport) { transport_ = transport; }
  LogicalDriveEntry GetDeviceEntry() const { return deviceEntry_; }

 protected:
  // Sends a command object through the transport (no transport: ST_ERR_NO_DEVICE).
  template <class Command>
  StStatus Send(Command& command);
  void Pump();
  // Tells the progress listener what a data phase moved.
  void Moved(std::uint64_t written, std::uint64_t read);

  std::uint8_t driveIndex_ = 0;
  CStScsi* transport_ = nullptr;       // not owned
  CStDeviceOwner* updater_ = nullptr;  // not owned
  std::uint32_t sectorSize_ = 0;
  LogicalDriveEntry deviceEntry_{};
  LogicalDriveEntry layoutEntry_{};
};

class CStSystemDrive : public CStDrive {
 public:
  explicit CStSystemDrive(std::string name = "CStSystemDrive");
  ~CStSystemDrive() override;

  void ReleaseComponent() override;
  // Stores transport and updater, takes the player's entry, loads the
  // component; the drive must be as large as the image plus its reserve.
  StStatus Bind(CStScsi* transport, CStDeviceOwner* updater, const LogicalDriveEntry* entry) override;
  StStatus HasRequiredSize(std::int32_t& flag) const override;

  StStatus ReadDeviceComponentVersion(CStVersionInfo& version);
  StStatus ReadDeviceProductVersion(CStVersionInfo& version);
  StStatus SetDeviceComponentVersion(CStVersionInfo version);
  StStatus SetDeviceProductVersion(CStVersionInfo version);
  StStatus GetFileComponentVersion(CStVersionInfo& version) const;
  StStatus GetFileProductVersion(CStVersionInfo& version) const;
  StStatus ReadDriveSectors(std::uint64_t first, std::uint32_t count, CStByteArray& data);
  StStatus WriteDriveSectors(std::uint64_t first, std::uint32_t count, const CStByteArray& data);

  // Writes the whole extent of the layout entry in commands of at most
  // 64 KiB, the image first and 0xFF after it; steps: the commands sent.
  StStatus Write(std::uint32_t& steps);
  // Reads the extent back and compares: ST_ERR_VERIFY on any difference.
  // Reads the drive back and compares it with the image; the player first
  // writes its cache to the flash, so what is compared is what stays.
  StStatus Verify();

  // The bytes Write and Verify move for the drive's extent, written and
  // read back. Before Write has asked the player for the sector size it is
  // the extent's size itself: the player allocates whole sectors.
  std::uint64_t PlannedBytes() const;

  const CStFwComponent* GetComponent() const { return component_.get(); }

  // The sector arithmetic of Write and Verify (exposed for its own tests).
  struct Plan {
    std::uint64_t sectors;   // S
    std::uint32_t perCommand;  // P
    std::uint64_t full;      // C
    std::uint64_t remainder; // R
  };
  static Plan PlanFor(std::uint64_t bytes, std::uint32_t sectorSize);

 private:
  StStatus ReadVersion(std::uint8_t type, CStVersionInfo& version);
  StStatus SetVersion(std::uint8_t type, const CStVersionInfo& version);
  StStatus WriteImageSectors(std::uint64_t first, std::uint32_t count, std::uint64_t offset);

  std::unique_ptr<CStFwComponent> component_;
};

class CStDataDrive : public CStDrive {
 public:
  explicit CStDataDrive(std::string name = "CStDataDrive");

  void ReleaseComponent() override {}
  StStatus Bind(CStScsi* transport, CStDeviceOwner* updater, const LogicalDriveEntry* entry) override;
  StStatus HasRequiredSize(std::int32_t& flag) const override;

  // out[0]: last logical block address, out[1]: block length.
  StStatus ReadCapacity(std::uint32_t out[2]);
  StStatus WriteSectors(const CStByteArray& data, std::uint32_t count, std::uint32_t first, std::uint32_t sectorSize);
  StStatus ReadSectors(CStByteArray& data, std::uint32_t count, std::uint32_t first, std::uint32_t sectorSize);
  // The player writes its cache to the flash (CStScsi::SynchronizeCache),
  // so that a read-back that follows checks the flash, not the cache.
  StStatus SynchronizeCache();
};

// Sized at construction and filled with new system drives; owns them.
class CStSystemDrivePtrArray : public CStOwningPtrArray<CStSystemDrive> {
 public:
  explicit CStSystemDrivePtrArray(std::uint32_t count, std::string name = "CStSystemDrivePtrArray");
};
