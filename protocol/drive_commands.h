// Vendor commands on one logical drive: its information, its sectors, its
// versions, its erasure.
#pragma once

#include <cstdint>

#include "core/st_version_info.h"
#include "protocol/st_ddi_api.h"

// The drive-information types the program asks for; the others up to 11 are
// known only by their answer lengths.
enum DriveInfoType : std::uint8_t {
  kDriveInfoSectorSize = 0,
  kDriveInfoSize = 2,
  kDriveInfoComponentVersion = 7,
  kDriveInfoProductVersion = 8,
};

// The types above and the others by their answer lengths; above 11:
// ST_ERR_PARAM_RANGE at construction.
class CStGetLogicalDriveInfo : public CStDdiApi {
 public:
  CStGetLogicalDriveInfo(std::uint8_t drive, std::uint8_t infoType, std::uint32_t variableLength,
                         std::string name = "CStGetLogicalDriveInfo");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return false; }
  StStatus GetSectorSize(std::uint32_t& out) const;
  StStatus GetSize(std::uint64_t& out) const;
  StStatus GetComponentVersion(CStVersionInfo& version) const;
  StStatus GetProductVersion(CStVersionInfo& version) const;

 private:
  StStatus GetVersion(std::uint8_t type, CStVersionInfo& version) const;
  std::uint8_t drive_;
  std::uint8_t infoType_;
};

// count sectors of sectorSize bytes from sector first.
class CStReadLogicalDriveSector : public CStDdiApi {
 public:
  CStReadLogicalDriveSector(std::uint8_t drive, std::uint32_t sectorSize, std::uint64_t first,
                            std::uint32_t count, std::string name = "CStReadLogicalDriveSector");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return false; }
  // The received bytes, to the front of dest (as many as both hold).
  StStatus GetData(CStByteArray& dest) const;

 private:
  std::uint8_t drive_;
  std::uint64_t first_;
  std::uint32_t count_;
};

class CStWriteLogicalDriveSector : public CStDdiApi {
 public:
  CStWriteLogicalDriveSector(std::uint8_t drive, std::uint32_t sectorSize, std::uint64_t first,
                             std::uint32_t count, std::string name = "CStWriteLogicalDriveSector");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return true; }
  // Longer than count × sector size: ST_ERR_PAYLOAD_SIZE; shorter leaves zeros.
  StStatus SetData(const CStByteArray& source);

 private:
  std::uint8_t drive_;
  std::uint64_t first_;
  std::uint32_t count_;
};

// Stores a version of a drive (types 7 and 8) with SetVersion.
class CStSetLogicalDriveInfo : public CStDdiApi {
 public:
  CStSetLogicalDriveInfo(std::uint8_t drive, std::uint8_t infoType,
                         std::string name = "CStSetLogicalDriveInfo");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return true; }
  // Builds the block, then writes major, minor and revision at bytes 4, 6, 8.
  StStatus SetVersion(const CStVersionInfo& version);

 private:
  std::uint8_t drive_;
  std::uint8_t infoType_;
};

class CStEraseLogicalDrive : public CStDdiApi {
 public:
  explicit CStEraseLogicalDrive(std::uint8_t drive, std::string name = "CStEraseLogicalDrive");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return true; }

 private:
  std::uint8_t drive_;
};

class CStGetChipMajorRevId : public CStDdiApi {
 public:
  explicit CStGetChipMajorRevId(std::string name = "CStGetChipMajorRevId");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return false; }
  StStatus GetRevision(std::uint16_t& out) const;
};

class CStChipReset : public CStDdiApi {
 public:
  explicit CStChipReset(std::string name = "CStChipReset");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return true; }
};
