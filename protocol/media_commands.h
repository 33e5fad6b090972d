// Vendor commands on the logical media as a whole: its information, its drive
// table, allocation and erasure.
#pragma once

#include <cstdint>

#include "protocol/logical_drive_table.h"
#include "protocol/st_ddi_api.h"

// The media-information type the program asks for: one boolean byte, which
// discovery uses to probe the command set.
enum MediaInfoType : std::uint8_t { kMediaInfoBoolean = 9 };

// Information about the media; types 0, 1, 5, 6, 7, 8 (variable length) and
// 9 (one boolean byte). Any other type: ST_ERR_INFO_TYPE at construction.
class CStGetLogicalMediaInfo : public CStDdiApi {
 public:
  CStGetLogicalMediaInfo(std::uint8_t infoType, std::uint32_t variableLength,
                         std::string name = "CStGetLogicalMediaInfo");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return false; }
  StStatus GetBool(std::uint8_t& out) const;
  std::uint8_t GetInfoType() const { return infoType_; }

 private:
  std::uint8_t infoType_;
};

// The drive table, up to n entries (n at most 10).
class CStGetLogicalTable : public CStDdiApi {
 public:
  explicit CStGetLogicalTable(std::uint8_t maxEntries, std::string name = "CStGetLogicalTable");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return false; }
  // Decodes the table; an answer that announces more entries than it
  // carries fails with ST_ERR_FIELD_RANGE or ST_ERR_INDEX_RANGE.
  StStatus ProcessResponse(const CStByteArray& received) override;
  StStatus TakeResponse(std::unique_ptr<CStByteArray> received) override;
  StStatus GetTable(LogicalDriveTable& table) const;

 private:
  StStatus DecodeTable();
  std::uint8_t maxEntries_;
  LogicalDriveTable table_{};
};

// Allocates the media anew from a table (type, tag and size per entry; the
// player numbers the drives). The table must stay unchanged until sent.
class CStAllocateLogicalMedia : public CStDdiApi {
 public:
  explicit CStAllocateLogicalMedia(const LogicalDriveTable& table,
                                   std::string name = "CStAllocateLogicalMedia");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return true; }

 private:
  const LogicalDriveTable& table_;
};

class CStEraseLogicalMedia : public CStDdiApi {
 public:
  explicit CStEraseLogicalMedia(std::string name = "CStEraseLogicalMedia");
  StStatus BuildCdb() override;
  bool IsDataOut() const override { return true; }
};
