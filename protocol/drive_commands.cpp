/*
 * Builds the vendor commands for a logical drive and for the chip, and reads their answers. Each
 * BuildCdb has BuildVendorHead start the block with the command's code, then adds its parameters
 * from byte 2 on, stopping at the first step that fails. Commands that return data set the
 * expected answer length in their constructor, and their getters read the response once there is
 * one. A constructor reports bad parameters through the object's status, so check that before
 * using the command.
 */
#include "protocol/drive_commands.h"

namespace {

// Answer lengths by drive information type; -1: no such type.
std::int64_t DriveInfoLength(std::uint8_t type, std::uint32_t variableLength) {
  // The signed 64-bit result keeps -1 apart from every possible variableLength, including
  // 0xFFFFFFFF.
  switch (type) {
    case 0: case 1: case 3: case 5: return 4;
    case 2: case 4: return 8;
    case 6: case 9: return 1;
    case 7: case 8: return 48;
    case 10: return 2;
    case 11: return variableLength;
    default: return -1;
  }
}

// The sector block of the read and write commands: drive, first sector,
// sector count.
StStatus WriteSectorBlock(CStByteArray& block, std::uint8_t drive, std::uint64_t first,
                          std::uint32_t count) {
  // The fields adjoin without a gap: the drive at byte 2, the first sector at bytes 3 to 10, the
  // count at bytes 11 to 14. Changing the width of one moves those after it.
  StStatus s = block.SetAt(2, drive);
  if (s == ST_OK) s = block.WriteU64(first, 3);
  if (s == ST_OK) s = block.WriteU32(count, 11);
  return s;
}

// count × sector size must fit the 32-bit lengths of the exchange.
bool TransferFits(std::uint32_t sectorSize, std::uint32_t count) {
  // The product is widened before multiplying. 2048 × 0x200000 is 0x100000000, which would wrap to
  // 0 in 32 bits and pass the test.
  return static_cast<std::uint64_t>(sectorSize) * count <= 0xFFFFFFF0ull;
}

}  // namespace

CStGetLogicalDriveInfo::CStGetLogicalDriveInfo(std::uint8_t drive, std::uint8_t infoType,
                                               std::uint32_t variableLength, std::string name)
    : CStDdiApi(16, 0, std::move(name)), drive_(drive), infoType_(infoType) {
  // A failure already set by the base constructor is kept rather than overwritten.
  if (GetStatus() != ST_OK) return;
  const std::int64_t length = DriveInfoLength(infoType, variableLength);
  if (length < 0) {
    SetStatus(ST_ERR_PARAM_RANGE);
    return;
  }
  SetDataInLength(static_cast<std::uint32_t>(length));
}

StStatus CStGetLogicalDriveInfo::BuildCdb() {
  StStatus s = BuildVendorHead(0x12);
  if (s == ST_OK) s = GetBlock()->SetAt(2, drive_);
  if (s == ST_OK) s = GetBlock()->SetAt(3, infoType_);
  return s;
}

// The answer's bytes carry no check of their type here, so the type requested at construction
// decides which getter may read them. Any other getter returns ST_ERR_INFO_TYPE, and a missing
// response gives ST_ERR_FIELD_RANGE.
StStatus CStGetLogicalDriveInfo::GetSectorSize(std::uint32_t& out) const {
  if (infoType_ != kDriveInfoSectorSize) return ST_ERR_INFO_TYPE;
  if (GetResponse() == nullptr) return ST_ERR_FIELD_RANGE;
  return GetResponse()->ReadU32(out, 0);
}

StStatus CStGetLogicalDriveInfo::GetSize(std::uint64_t& out) const {
  if (infoType_ != kDriveInfoSize) return ST_ERR_INFO_TYPE;
  if (GetResponse() == nullptr) return ST_ERR_FIELD_RANGE;
  return GetResponse()->ReadU64(out, 0);
}

// All three numbers are read into locals first, so version stays unchanged when a read fails. Only
// the first 6 of the answer's 48 bytes are used.
StStatus CStGetLogicalDriveInfo::GetVersion(std::uint8_t type, CStVersionInfo& version) const {
  if (infoType_ != type) return ST_ERR_INFO_TYPE;
  const CStByteArray* r = GetResponse();
  if (r == nullptr) return ST_ERR_FIELD_RANGE;
  std::uint16_t major = 0, minor = 0, revision = 0;
  StStatus s = r->ReadU16(major, 0);
  if (s == ST_OK) s = r->ReadU16(minor, 2);
  if (s == ST_OK) s = r->ReadU16(revision, 4);
  if (s != ST_OK) return s;
  version.SetMajor(major);
  version.SetMinor(minor);
  version.SetRevision(revision);
  return ST_OK;
}

StStatus CStGetLogicalDriveInfo::GetComponentVersion(CStVersionInfo& version) const {
  return GetVersion(kDriveInfoComponentVersion, version);
}

StStatus CStGetLogicalDriveInfo::GetProductVersion(CStVersionInfo& version) const {
  return GetVersion(kDriveInfoProductVersion, version);
}

CStReadLogicalDriveSector::CStReadLogicalDriveSector(std::uint8_t drive, std::uint32_t sectorSize,
                                                     std::uint64_t first, std::uint32_t count,
                                                     std::string name)
    : CStDdiApi(16, 0, std::move(name)), drive_(drive), first_(first), count_(count) {
  if (GetStatus() != ST_OK) return;
  if (!TransferFits(sectorSize, count)) {
    SetStatus(ST_ERR_PARAM_RANGE);
    return;
  }
  // This 32-bit product cannot wrap, because TransferFits has already bounded it. 8 sectors of 512
  // bytes give 4096.
  SetDataInLength(sectorSize * count);
}

StStatus CStReadLogicalDriveSector::BuildCdb() {
  StStatus s = BuildVendorHead(0x13);
  if (s == ST_OK) s = WriteSectorBlock(*GetBlock(), drive_, first_, count_);
  return s;
}

// A failed command returns its own status, and dest is left alone.
StStatus CStReadLogicalDriveSector::GetData(CStByteArray& dest) const {
  if (GetStatus() != ST_OK) return GetStatus();
  return CopyResponseTo(dest);
}

// The base class needs the payload length before the body runs, so the size test stands in the
// initializer too, where an oversized transfer becomes length 0. The body then records
// ST_ERR_PARAM_RANGE for it.
CStWriteLogicalDriveSector::CStWriteLogicalDriveSector(std::uint8_t drive, std::uint32_t sectorSize,
                                                       std::uint64_t first, std::uint32_t count,
                                                       std::string name)
    : CStDdiApi(16, TransferFits(sectorSize, count) ? sectorSize * count : 0, std::move(name)),
      drive_(drive),
      first_(first),
      count_(count) {
  if (GetStatus() != ST_OK) return;
  if (!TransferFits(sectorSize, count)) SetStatus(ST_ERR_PARAM_RANGE);
}

StStatus CStWriteLogicalDriveSector::BuildCdb() {
  StStatus s = BuildVendorHead(0x23);
  if (s == ST_OK) s = WriteSectorBlock(*GetBlock(), drive_, first_, count_);
  return s;
}

StStatus CStWriteLogicalDriveSector::SetData(const CStByteArray& source) { return CopyDataOut(source); }

CStSetLogicalDriveInfo::CStSetLogicalDriveInfo(std::uint8_t drive, std::uint8_t infoType, std::string name)
    : CStDdiApi(16, 0, std::move(name)), drive_(drive), infoType_(infoType) {}

StStatus CStSetLogicalDriveInfo::BuildCdb() {
  StStatus s = BuildVendorHead(0x20);
  if (s == ST_OK) s = GetBlock()->SetAt(2, drive_);
  if (s == ST_OK) s = GetBlock()->SetAt(3, infoType_);
  return s;
}

// The version travels in the command block itself, as the constructor asks for no payload. The
// block is built first, and a failed build returns before any version field is written. The three
// 16-bit fields take bytes 4 to 9, right after the type at byte 3.
StStatus CStSetLogicalDriveInfo::SetVersion(const CStVersionInfo& version) {
  StStatus s = BuildCdb();
  if (s != ST_OK) return s;
  CStByteArray& block = *GetBlock();
  block.WriteU16(version.GetMajor(), 4);
  block.WriteU16(version.GetMinor(), 6);
  block.WriteU16(version.GetRevision(), 8);
  return ST_OK;
}

CStEraseLogicalDrive::CStEraseLogicalDrive(std::uint8_t drive, std::string name)
    : CStDdiApi(16, 0, std::move(name)), drive_(drive) {}

// The block holds no sector range: the drive number alone selects what is erased.
StStatus CStEraseLogicalDrive::BuildCdb() {
  StStatus s = BuildVendorHead(0x2F);
  if (s == ST_OK) s = GetBlock()->SetAt(2, drive_);
  return s;
}

CStGetChipMajorRevId::CStGetChipMajorRevId(std::string name) : CStDdiApi(16, 0, std::move(name)) {
  // Two bytes, matching the one 16-bit value that GetRevision reads.
  if (GetStatus() == ST_OK) SetDataInLength(2);
}

StStatus CStGetChipMajorRevId::BuildCdb() { return BuildVendorHead(0x30); }

StStatus CStGetChipMajorRevId::GetRevision(std::uint16_t& out) const {
  if (GetResponse() == nullptr) return ST_ERR_FIELD_RANGE;
  return GetResponse()->ReadU16(out, 0);
}

CStChipReset::CStChipReset(std::string name) : CStDdiApi(16, 0, std::move(name)) {}

// The reset takes no parameters, so the head is the whole command.
StStatus CStChipReset::BuildCdb() { return BuildVendorHead(0x31); }
