/*
 * Pins down the fixed drive table and the texts that CStConfigInfo hands out. Drive records are
 * read by index through separate getters, and component paths are built from the folder set
 * beforehand plus the file name of the record. Localized texts go through a resource manager that
 * must be set first; FakeResource plays that part with two known ids. Refused calls are checked
 * for their exact error, and in several places for leaving the output as it was.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/st_config_info.h"

namespace {

// A resource manager that answers a few ids.
class FakeResource : public CStBaseToResource {
 public:
  StStatus DeviceErrorText(std::uint32_t, std::wstring&, bool) override { return ST_ERR_STRING_NOT_FOUND; }
  // An unknown id returns before text is assigned, so the caller's string keeps its value.
  StStatus LoadTextW(std::uint32_t id, std::wstring& text) override {
    auto it = texts.find(id);
    if (it == texts.end()) return ST_ERR_RESOURCE;
    text = it->second;
    return ST_OK;
  }
  // The updater title and the main title are found here; the id of the about title is left out on
  // purpose of the failing lookup below.
  std::map<std::uint32_t, std::wstring> texts{{53, L"Kivo tumbra Reset Utility"}, {642, L"Main"}};
};

TEST(ConfigInfo, DriveCountAndTagSearches) {
  CStConfigInfo config;
  EXPECT_EQ(config.GetName(), "CStConfigInfo");
  std::uint32_t count = 0;
  EXPECT_EQ(config.GetDriveCount(count), ST_OK);
  // Records 0 to 9 can all be indexed, yet the count is 9. A loop from 0 that stops below the
  // count would miss record 9.
  EXPECT_EQ(count, 9u);
  std::uint8_t index = 99;
  EXPECT_EQ(config.GetUsbMscDriveIndex(index), ST_OK);
  // Index 2 is the record with tag 0x01. Record 3 names the same file but has tag 0x11, so the
  // search has to match the whole tag.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(config.GetPlayerDriveIndex(index), ST_OK);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(config.GetBootManagerDriveIndex(index), ST_OK);
  EXPECT_EQ(index, 1);
}

TEST(ConfigInfo, RecordZeroIsTheDataDriveAndNotInUse) {
  CStConfigInfo config;
  std::uint8_t tag = 0;
  EXPECT_EQ(config.GetDriveTag(0, tag), ST_OK);
  EXPECT_EQ(tag, 0x0A);
  std::uint32_t reserve = 1;
  EXPECT_EQ(config.GetDriveReserve(0, reserve), ST_OK);
  EXPECT_EQ(reserve, 0u);
  std::string path = "untouched";
  // Record 0 exists, so the refusal is about its kind and not its range: tag and reserve can be
  // read, but it has no path, encryption flag or description to give.
  EXPECT_EQ(config.GetComponentPath(0, path), ST_ERR_DRIVE_KIND);
  EXPECT_EQ(path, "untouched");
  std::int32_t encrypted = 5;
  EXPECT_EQ(config.IsEncrypted(0, encrypted), ST_ERR_DRIVE_KIND);
  std::wstring description;
  EXPECT_EQ(config.GetDriveDescription(0, description), ST_ERR_DRIVE_KIND);
}

TEST(ConfigInfo, EveryIndexedAccessorRefusesIndexTenAndAbove) {
  CStConfigInfo config;
  // 10 is the first index past the table and 255 the largest that the parameter type can hold. The
  // loop uses int so that a failure message prints a number and not a character.
  for (int i : {10, 11, 200, 255}) {
    const auto index = static_cast<std::uint8_t>(i);
    std::uint8_t tag = 0;
    std::uint32_t reserve = 0;
    std::int32_t encrypted = 0;
    std::string path;
    std::wstring description;
    EXPECT_EQ(config.GetDriveTag(index, tag), ST_ERR_PARAM_RANGE) << i;
    EXPECT_EQ(config.GetDriveReserve(index, reserve), ST_ERR_PARAM_RANGE) << i;
    EXPECT_EQ(config.IsEncrypted(index, encrypted), ST_ERR_PARAM_RANGE) << i;
    EXPECT_EQ(config.GetComponentPath(index, path), ST_ERR_PARAM_RANGE) << i;
    EXPECT_EQ(config.GetDriveDescription(index, description), ST_ERR_PARAM_RANGE) << i;
  }
}

TEST(ConfigInfo, TableRowsAsShipped) {
  struct Row {
    std::uint8_t tag;
    std::int32_t encrypted;
    std::uint32_t reserve;
    const char* file;
    const wchar_t* description;
  };
  // A null file marks the record whose path, encryption flag and description are refused. From
  // record 2 on the records come in pairs whose tags differ only by 0x10, such as 0x01 and 0x11,
  // and which share everything else.
  const Row rows[10] = {
      {0x0A, 0, 0, nullptr, nullptr},
      {0x50, 1, 2560, "bootmanager.sb", L"Boot Manager"},
      {0x01, 1, 51200, "usbmsc.sb", L"USB Mass Storage"},
      {0x11, 1, 51200, "usbmsc.sb", L"USB Mass Storage"},
      {0x00, 1, 25600, "stmpsys.sb", L"Player"},
      {0x10, 1, 25600, "stmpsys.sb", L"Player"},
      {0x02, 1, 92160, "resource.bin", L"Resource Manager"},
      {0x12, 1, 92160, "resource.bin", L"Resource Manager"},
      {0x03, 0, 0, "extra.bin", L"Extra"},
      {0x13, 0, 0, "extra.bin", L"Extra"},
  };
  CStConfigInfo config;
  config.SetComponentFolder("/tmp/42");
  for (std::uint8_t i = 0; i < 10; ++i) {
    std::uint8_t tag = 0;
    std::uint32_t reserve = 0;
    ASSERT_EQ(config.GetDriveTag(i, tag), ST_OK);
    ASSERT_EQ(config.GetDriveReserve(i, reserve), ST_OK);
    EXPECT_EQ(tag, rows[i].tag) << int(i);
    EXPECT_EQ(reserve, rows[i].reserve) << int(i);
    // Tag and reserve are valid for each record, so they are compared before this skip; the
    // getters below would return an error for record 0.
    if (rows[i].file == nullptr) continue;
    std::int32_t encrypted = -1;
    std::string path;
    std::wstring description;
    ASSERT_EQ(config.IsEncrypted(i, encrypted), ST_OK);
    ASSERT_EQ(config.GetComponentPath(i, path), ST_OK);
    ASSERT_EQ(config.GetDriveDescription(i, description), ST_OK);
    EXPECT_EQ(encrypted, rows[i].encrypted) << int(i);
    EXPECT_EQ(path, std::string("/tmp/42\\") + rows[i].file) << int(i);
    EXPECT_EQ(description, rows[i].description) << int(i);
  }
}

TEST(ConfigInfo, ComponentPathJoinsWithOneBackslashWhateverTheFolder) {
  CStConfigInfo config;
  std::string path;
  EXPECT_EQ(config.GetComponentPath(6, path), ST_OK);
  // The backslash is added even when no folder has been set, so an empty folder gives a path that
  // starts with it.
  EXPECT_EQ(path, "\\resource.bin");
  config.SetComponentFolder("/tmp/7");
  EXPECT_EQ(config.GetComponentPath(6, path), ST_OK);
  EXPECT_EQ(path, "/tmp/7\\resource.bin");
  config.SetFirmwareFolder128("/tmp/1");
  config.SetFirmwareFolder129("/tmp/2");
  // The component folder is set explicitly from firmware folder 128. Folder 129 was stored after
  // it and must not have replaced it.
  config.SetComponentFolder(config.GetFirmwareFolder128());
  EXPECT_EQ(config.GetComponentPath(2, path), ST_OK);
  EXPECT_EQ(path, "/tmp/1\\usbmsc.sb");
}

TEST(ConfigInfo, IdentityValues) {
  CStConfigInfo config;
  std::string vendor, product;
  std::wstring app;
  config.GetInquiryVendor(vendor);
  config.GetInquiryProduct(product);
  config.GetAppFileName(app);
  // Both names are padded with blanks to the fixed widths of the SCSI INQUIRY fields, 8 for the
  // vendor and 16 for the product, so the trailing blanks belong to the value.
  EXPECT_EQ(vendor, "Orvex   ");
  EXPECT_EQ(product, "Kivo            ");
  EXPECT_EQ(vendor.size(), 8u);
  EXPECT_EQ(product.size(), 16u);
  EXPECT_EQ(app, L"StUpdaterApp.exe");
  EXPECT_EQ(std::wstring(CStConfigInfo::kCopyrightText).size(), 35u);
}

TEST(ConfigInfo, LocalizedTextsNeedTheResourceManager) {
  CStConfigInfo config;
  std::wstring text = L"kept";
  EXPECT_EQ(config.GetCopyrightText(text), ST_ERR_RESOURCE);
  EXPECT_EQ(config.GetUpdaterTitle(text), ST_ERR_RESOURCE);
  EXPECT_EQ(config.GetMainTitle(text), ST_ERR_RESOURCE);
  EXPECT_EQ(config.GetAboutTitle(text), ST_ERR_RESOURCE);
  EXPECT_EQ(text, L"kept");

  FakeResource resource;
  // The manager is a local of this test and is destroyed before config, so config only borrows the
  // pointer and must not delete it.
  config.SetResourceManager(&resource);
  EXPECT_EQ(config.GetUpdaterTitle(text), ST_OK);
  EXPECT_EQ(text, L"Kivo tumbra Reset Utility");
  EXPECT_EQ(config.GetMainTitle(text), ST_OK);
  EXPECT_EQ(text, L"Main");
  EXPECT_EQ(config.GetAboutTitle(text), ST_ERR_RESOURCE);  // the manager's own status
  EXPECT_EQ(config.GetCopyrightText(text), ST_OK);
  // Neither text in FakeResource has 35 characters; the length is that of kCopyrightText. The
  // manager has to be set for this call, but the text does not come from its map.
  EXPECT_EQ(text.size(), 35u);
}

}  // namespace
