#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/st_config_info.h"
#include "engine/st_drive.h"
#include "engine/st_fw_component.h"
#include "support/temp_dir.h"
#include "updater/st_updater.h"

namespace {

const std::string kHeader = "Product Version: 000.000.019\r\nComponent Version: 115.003.000\r\n";
const std::string kMarker = "\x1ASTMP";

class Components : public ::testing::Test {
 protected:
  Components() { config.SetComponentFolder(dir.Path().string()); }
  // Loads the file as the component of a layout record.
  std::unique_ptr<CStFwComponent> Load(std::uint8_t index, const std::string& file, const std::string& content) {
    dir.Write(file, content);
    return std::make_unique<CStFwComponent>(&updater, index);
  }
  TempDir dir;
  CStConfigInfo config;
  CStUpdater updater{&config};
};

TEST_F(Components, PayloadAndStatusByContent) {
  struct Case {
    const char* what;
    std::uint8_t index;  // 2 usbmsc.sb (encrypted), 8 extra.bin (not)
    std::string content;
    StStatus status;
    std::string payload;
  };
  const std::string body = "\x01\x02PAYLOAD\xFF";
  const Case cases[] = {
      {"header and marker", 2, kHeader + kMarker + body, ST_OK, body},
      {"two markers: the first ends the header", 2, kHeader + kMarker + "ab" + kMarker + "cd", ST_OK,
       "ab" + kMarker + "cd"},
      {"header without a marker", 2, kHeader + body, ST_ERR_FILE_READ, ""},
      {"header only", 2, kHeader, ST_ERR_FILE_READ, ""},
      {"only a component line, and a marker", 2, "Component Version: 1.2.3\r\n" + kMarker + "x", ST_OK, "x"},
      {"marker cut at the end of the file", 2, kHeader + "\x1ASTM", ST_ERR_FILE_READ, ""},
      {"no header: the marker is payload", 8, "id" + kMarker + "block", ST_OK, "id" + kMarker + "block"},
      {"empty identity block", 8, "", ST_OK, ""},
      {"empty firmware image", 2, "", ST_ERR_FILE_READ, ""},
      {"firmware with a header and nothing after the marker", 2, kHeader + kMarker, ST_ERR_FILE_READ, ""},
  };
  for (const Case& c : cases) {
    const std::string file = c.index == 2 ? "usbmsc.sb" : "extra.bin";
    auto component = Load(c.index, file, c.content);
    EXPECT_EQ(component->GetStatus(), c.status) << c.what;
    EXPECT_EQ(updater.GetErrorObject()->GetName(), "CStFwComponent") << c.what;
    EXPECT_EQ(updater.GetErrorObject()->GetStatus(), c.status) << c.what;
    EXPECT_EQ(updater.GetErrorObject()->GetValue(), c.index) << c.what;  // names the drive
    if (c.status != ST_OK) continue;
    ASSERT_EQ(component->GetSize(), c.payload.size()) << c.what;
    std::string got(c.payload.size(), '\0');
    component->GetData(0, static_cast<std::uint32_t>(got.size()), reinterpret_cast<std::uint8_t*>(got.data()));
    EXPECT_EQ(got, c.payload) << c.what;
  }
}

TEST_F(Components, VersionsMissingFilesAndRecordsNotInUse) {
  auto loaded = Load(2, "usbmsc.sb", kHeader + kMarker + "x");
  CStVersionInfo product, component;
  loaded->GetProductVersion(product);
  loaded->GetComponentVersion(component);
  EXPECT_EQ(product.GetRevision(), 19);
  EXPECT_EQ(component.GetMajor(), 115);
  EXPECT_EQ(loaded->GetHeaderState(), HeaderState::kComplete);

  CStFwComponent missing(&updater, 4);  // stmpsys.sb is not there
  EXPECT_EQ(missing.GetStatus(), ST_ERR_FILE_OPEN);
  EXPECT_EQ(updater.GetErrorObject()->GetValue(), 4);
  CStFwComponent dataDrive(&updater, 0);  // record 0 has no image
  EXPECT_EQ(dataDrive.GetStatus(), ST_ERR_FILE_OPEN);
  CStFwComponent beyond(&updater, 12);
  EXPECT_EQ(beyond.GetStatus(), ST_ERR_FILE_OPEN);
}

TEST_F(Components, DataIsPaddedWithFF) {
  auto c = Load(2, "usbmsc.sb", kHeader + kMarker + "ABCDE");
  struct Case {
    std::uint64_t offset;
    std::uint32_t length;
    std::string expected;
  };
  const Case cases[] = {{0, 5, "ABCDE"},
                        {0, 8, "ABCDE\xFF\xFF\xFF"},
                        {3, 4, "DE\xFF\xFF"},
                        {5, 3, "\xFF\xFF\xFF"},
                        {900, 2, "\xFF\xFF"},
                        {0, 0, ""}};
  for (const Case& k : cases) {
    CStByteArray out(k.length);
    ASSERT_EQ(c->GetData(k.offset, k.length, out), ST_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), k.length), k.expected) << k.offset;
  }
  CStByteArray small(2);
  EXPECT_EQ(c->GetData(0, 4, small), ST_ERR_FIELD_RANGE);
  auto empty = Load(8, "extra.bin", "");
  CStByteArray out(4);
  empty->GetData(0, 4, out);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), 4), "\xFF\xFF\xFF\xFF");
}

TEST(Decrypt, HandsOnAnExactCopy) {
  const std::uint8_t input[5] = {1, 2, 3, 0xFF, 0};
  std::uint8_t* out = nullptr;
  std::uint64_t length = 0;
  CStDecrypt decrypt(input, 5, &out, &length);
  ASSERT_EQ(decrypt.GetStatus(), ST_OK);
  ASSERT_EQ(length, 5u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 5), std::vector<std::uint8_t>(input, input + 5));
  EXPECT_NE(out, input);
  delete[] out;
}

TEST(WritePlan, SectorArithmetic) {
  struct Case {
    std::uint64_t bytes;
    std::uint32_t sectorSize;
    std::uint64_t s;
    std::uint32_t p;
    std::uint64_t c, r;
  };
  const Case cases[] = {
      {22501, 512, 44, 128, 0, 44},        // 19941 bytes of image and 2560 of reserve
      {65536 * 3, 512, 384, 128, 3, 0},    // an exact multiple: no remainder command
      {65536 * 3 + 1, 512, 385, 128, 3, 1},
      {100000, 2048, 49, 32, 1, 17},
      {200000, 131072, 2, 1, 2, 0},        // sectors above 64 KiB: one per command
      {0, 512, 0, 128, 0, 0},
  };
  for (const Case& k : cases) {
    const CStSystemDrive::Plan plan = CStSystemDrive::PlanFor(k.bytes, k.sectorSize);
    EXPECT_EQ(plan.sectors, k.s) << k.bytes;
    EXPECT_EQ(plan.perCommand, k.p) << k.bytes;
    EXPECT_EQ(plan.full, k.c) << k.bytes;
    EXPECT_EQ(plan.remainder, k.r) << k.bytes;
  }
}

TEST_F(Components, BindSizesTheDriveAndVersionsFollowTheComponent) {
  dir.Write("bootmanager.sb", kHeader + kMarker + std::string(19941, 'b'));
  CStSystemDrive drive;
  drive.SetDriveIndex(1);
  drive.SetTag(0x50);
  ASSERT_EQ(drive.Bind(nullptr, &updater, nullptr), ST_OK);
  LogicalDriveEntry entry{};
  drive.GetLayoutEntry(&entry);
  EXPECT_EQ(std::uint64_t{entry.size}, 22501u);  // image and the 2560-byte reserve
  std::int32_t flag = 7;
  drive.HasRequiredSize(flag);
  EXPECT_EQ(flag, 0);  // the player's drive is not known yet
  LogicalDriveEntry same = entry;
  drive.SetDeviceEntry(&same);
  drive.HasRequiredSize(flag);
  EXPECT_EQ(flag, 1);  // equal sizes suffice

  CStSystemDrive broken;
  broken.SetDriveIndex(4);  // stmpsys.sb missing
  EXPECT_EQ(broken.Bind(nullptr, &updater, nullptr), ST_ERR_FILE_OPEN);
  CStVersionInfo version;
  EXPECT_EQ(broken.GetFileComponentVersion(version), ST_ERR_FILE_OPEN);
  EXPECT_EQ(broken.GetFileProductVersion(version), ST_OK);
}

}  // namespace
