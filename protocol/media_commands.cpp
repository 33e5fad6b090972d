#include "protocol/media_commands.h"

namespace {

// Answer lengths by media information type; -1: no such type.
std::int64_t MediaInfoLength(std::uint8_t type, std::uint32_t variableLength) {
  // Type 8 alone takes the caller's length. The signed 64-bit result holds the full 32-bit range
  // and still leaves -1 free as a mark.
  switch (type) {
    case 0: return 2;
    case 1: return 8;
    case 5: return 1;
    case 6: return 4;
    case 7: return 2;
    case 8: return variableLength;
    case 9: return 1;
    default: return -1;
  }
}

}  // namespace

CStGetLogicalMediaInfo::CStGetLogicalMediaInfo(std::uint8_t infoType, std::uint32_t variableLength,
                                               std::string name)
    : CStDdiApi(16, 0, std::move(name)), infoType_(infoType) {
  if (GetStatus() != ST_OK) return;
  const std::int64_t length = MediaInfoLength(infoType, variableLength);
  if (length < 0) {
    SetStatus(ST_ERR_INFO_TYPE);
    return;
  }
  SetDataInLength(static_cast<std::uint32_t>(length));
}

StStatus CStGetLogicalMediaInfo::BuildCdb() {
  StStatus s = BuildVendorHead(0x02);
  if (s == ST_OK) s = GetBlock()->SetAt(2, infoType_);
  return s;
}

StStatus CStGetLogicalMediaInfo::GetBool(std::uint8_t& out) const {
  if (infoType_ != kMediaInfoBoolean) return ST_ERR_INFO_TYPE;
  if (GetResponse() == nullptr) return ST_ERR_FIELD_RANGE;
  return GetResponse()->ReadBool(out, 0);
}

CStGetLogicalTable::CStGetLogicalTable(std::uint8_t maxEntries, std::string name)
    : CStDdiApi(16, 0, std::move(name)), maxEntries_(maxEntries) {
  if (GetStatus() != ST_OK) return;
  // The host table has room for ten entries; more could not be kept.
  if (maxEntries > kMaxLogicalDrives) {
    SetStatus(ST_ERR_PARAM_RANGE);
    return;
  }
  // Two count bytes plus 11 per entry: ten entries ask for 112 bytes.
  SetDataInLength(2 + 11u * maxEntries);
}

StStatus CStGetLogicalTable::BuildCdb() {
  StStatus s = BuildVendorHead(0x05);
  if (s == ST_OK) s = GetBlock()->SetAt(2, maxEntries_);
  return s;
}

StStatus CStGetLogicalTable::ProcessResponse(const CStByteArray& received) {
  const StStatus s = CStDdiApi::ProcessResponse(received);
  return s != ST_OK ? s : DecodeTable();
}

StStatus CStGetLogicalTable::TakeResponse(std::unique_ptr<CStByteArray> received) {
  const StStatus s = CStDdiApi::TakeResponse(std::move(received));
  return s != ST_OK ? s : DecodeTable();
}

StStatus CStGetLogicalTable::DecodeTable() {
  const CStByteArray& r = *GetResponse();
  std::uint16_t count = 0;
  StStatus s = r.ReadU16(count, 0);
  if (s != ST_OK) return s;
  table_.count = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i >= kMaxLogicalDrives) return ST_ERR_INDEX_RANGE;
    const std::uint32_t at = 2 + 11 * i;
    LogicalDriveEntry entry{};
    if ((s = r.ReadBytes(&entry.driveNumber, 1, at)) != ST_OK) return s;
    if ((s = r.ReadBytes(&entry.type, 1, at + 1)) != ST_OK) return s;
    if ((s = r.ReadBytes(&entry.tag, 1, at + 2)) != ST_OK) return s;
    std::uint64_t size = 0;
    if ((s = r.ReadU64(size, at + 3)) != ST_OK) return s;
    entry.size = size;
    table_.entries[i] = entry;
  }
  return ST_OK;
}

StStatus CStGetLogicalTable::GetTable(LogicalDriveTable& table) const {
  table.count = table_.count;
  // table_.count is the number the player announced and may exceed ten, so the copy is limited to
  // the array.
  const std::uint32_t n = table_.count < kMaxLogicalDrives ? table_.count : kMaxLogicalDrives;
  for (std::uint32_t i = 0; i < n; ++i) table.entries[i] = table_.entries[i];
  return ST_OK;
}

CStAllocateLogicalMedia::CStAllocateLogicalMedia(const LogicalDriveTable& table, std::string name)
    : CStDdiApi(16, 11u * (table.count <= kMaxLogicalDrives ? table.count : 0), std::move(name)),
      table_(table) {
  if (GetStatus() != ST_OK) return;
  if (table.count > kMaxLogicalDrives) SetStatus(ST_ERR_PARAM_RANGE);
}

StStatus CStAllocateLogicalMedia::BuildCdb() {
  StStatus s = BuildVendorHead(0x06);
  if (s != ST_OK) return s;
  CStByteArray& block = *GetBlock();
  s = block.SetAt(2, static_cast<std::uint8_t>(table_.count & 0xFF));
  if (s != ST_OK) return s;
  const std::uint32_t count = table_.count <= kMaxLogicalDrives ? table_.count : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Behind the block an entry has no drive number and takes 10 bytes: entry 2 starts at 36, its
    // size at 38.
    const std::uint32_t at = 16 + 10 * i;
    const LogicalDriveEntry& e = table_.entries[i];
    // A failure inside an entry skips that entry's remaining fields.
    if (block.SetAt(at, e.type) != ST_OK) continue;
    if (block.SetAt(at + 1, e.tag) != ST_OK) continue;
    block.WriteU64(e.size, at + 2);
  }
  return ST_OK;
}

CStEraseLogicalMedia::CStEraseLogicalMedia(std::string name) : CStDdiApi(16, 0, std::move(name)) {}

// Nothing is sent, yet IsDataOut is true, so the default variant 17 gives opcode 0xC5 and not
// 0xC4.
StStatus CStEraseLogicalMedia::BuildCdb() { return BuildVendorHead(0x07); }
