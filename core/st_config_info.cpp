/*
 * Answers questions about the drives from the constant layout table and about identity from the
 * class's constants; the folders and the resource manager are what gets set at run time. Queries
 * that take an index check its range before touching the table, and those for encryption, path and
 * description also demand a record in use. Window titles come from the resource manager, which has
 * to be set before they are asked for.
 */
#include "core/st_config_info.h"

CStConfigInfo::CStConfigInfo(std::string name) : CStBase(std::move(name)) {}

StStatus CStConfigInfo::GetDriveCount(std::uint32_t& count) const {
  std::uint32_t n = 0;
  for (const DriveLayoutRecord& record : kDriveLayoutTable) {
    if (record.inUse == 1) ++n;
  }
  count = n;
  return ST_OK;
}

StStatus CStConfigInfo::GetDriveTag(std::uint8_t index, std::uint8_t& tag) const {
  if (index >= kDriveLayoutCount) return ST_ERR_PARAM_RANGE;
  tag = kDriveLayoutTable[index].tag;
  return ST_OK;
}

StStatus CStConfigInfo::GetDriveReserve(std::uint8_t index, std::uint32_t& bytes) const {
  if (index >= kDriveLayoutCount) return ST_ERR_PARAM_RANGE;
  bytes = kDriveLayoutTable[index].reserveBytes;
  return ST_OK;
}

StStatus CStConfigInfo::IsEncrypted(std::uint8_t index, std::int32_t& encrypted) const {
  if (index >= kDriveLayoutCount) return ST_ERR_PARAM_RANGE;
  if (kDriveLayoutTable[index].inUse != 1) return ST_ERR_DRIVE_KIND;
  encrypted = kDriveLayoutTable[index].encrypted;
  return ST_OK;
}

StStatus CStConfigInfo::GetComponentPath(std::uint8_t index, std::string& path) const {
  if (index >= kDriveLayoutCount) return ST_ERR_PARAM_RANGE;
  if (kDriveLayoutTable[index].inUse != 1) return ST_ERR_DRIVE_KIND;
  // If the component folder was never set, the result is a backslash and the file name, which
  // Windows resolves from the root of the current drive.
  path = componentFolder_ + "\\" + kDriveLayoutTable[index].fileName;
  return ST_OK;
}

StStatus CStConfigInfo::GetDriveDescription(std::uint8_t index, std::wstring& text) const {
  if (index >= kDriveLayoutCount) return ST_ERR_PARAM_RANGE;
  if (kDriveLayoutTable[index].inUse != 1) return ST_ERR_DRIVE_KIND;
  text = kDriveLayoutTable[index].description;
  return ST_OK;
}

StStatus CStConfigInfo::FindTag(std::uint8_t tag, std::uint8_t& index) const {
  for (std::uint8_t i = 0; i < kDriveLayoutCount; ++i) {
    // There is no break on a match: a tag held by records 2 and 5 gives 5. Since the status is
    // ST_OK even without a match, a caller can only recognise a missing tag by presetting index to
    // a value outside the table.
    if (kDriveLayoutTable[i].tag == tag) index = i;
  }
  return ST_OK;
}

StStatus CStConfigInfo::GetPlayerDriveIndex(std::uint8_t& index) const { return FindTag(0x00, index); }

StStatus CStConfigInfo::GetUsbMscDriveIndex(std::uint8_t& index) const { return FindTag(0x01, index); }

StStatus CStConfigInfo::GetBootManagerDriveIndex(std::uint8_t& index) const {
  return FindTag(0x50, index);
}

StStatus CStConfigInfo::GetInquiryVendor(std::string& text) const {
  text = kInquiryVendor;
  return ST_OK;
}

StStatus CStConfigInfo::GetInquiryProduct(std::string& text) const {
  text = kInquiryProduct;
  return ST_OK;
}

StStatus CStConfigInfo::GetAppFileName(std::wstring& text) const {
  text = kAppFileName;
  return ST_OK;
}

StStatus CStConfigInfo::GetCopyrightText(std::wstring& text) const {
  // The text itself is a constant; this check makes the query fail in the same way as the title
  // queries when no resource manager is set.
  if (resource_ == nullptr) return ST_ERR_RESOURCE;
  text = kCopyrightText;
  return ST_OK;
}

StStatus CStConfigInfo::LoadString(std::uint32_t id, std::wstring& text) const {
  if (resource_ == nullptr) return ST_ERR_RESOURCE;
  // The resource manager's own status is passed through, so having one set does not guarantee
  // ST_OK.
  return resource_->LoadTextW(id, text);
}

StStatus CStConfigInfo::GetUpdaterTitle(std::wstring& text) const { return LoadString(53, text); }

StStatus CStConfigInfo::GetMainTitle(std::wstring& text) const { return LoadString(642, text); }

StStatus CStConfigInfo::GetAboutTitle(std::wstring& text) const { return LoadString(643, text); }
