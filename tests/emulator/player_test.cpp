#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "emulator/emulated_player.h"
#include "support/temp_dir.h"

namespace {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;

// Sends raw command blocks, bypassing the host's command classes: the
// player's own decoding is what is tested here.
class RawPlayer : public ::testing::Test {
 protected:
  void SetUp() override { Make(17, true); }
  void Make(std::int32_t variant, bool factory) {
    emu::PlayerState state;
    state.variant = variant;
    state.capacity = 1ull << 30;
    std::string error;
    const std::string dir = temp.File("p" + std::to_string(++made));
    ASSERT_TRUE(emu::EmulatedPlayer::Create(dir, state, factory, &error)) << error;
    player = emu::EmulatedPlayer::Open(dir, &error);
    ASSERT_TRUE(player) << error;
  }
  ScsiOutcome Send(std::vector<std::uint8_t> cdb, bool dataIn, std::vector<std::uint8_t>* data) {
    ScsiCommand c;
    // Vendor blocks are written short and padded to 16 bytes; a block of 6
    // bytes is sent as it is.
    if (!cdb.empty() && cdb[0] >= 0xC0 && cdb.size() != 6 && cdb.size() < 16) cdb.resize(16, 0);
    c.cdb = cdb.data();
    c.cdbLength = static_cast<std::uint32_t>(cdb.size());
    c.dataIn = dataIn;
    c.data = data ? data->data() : nullptr;
    c.dataLength = data ? static_cast<std::uint32_t>(data->size()) : 0;
    return player->Execute(c);
  }
  static std::uint16_t Code(const ScsiOutcome& o) {
    return o.sense.size() >= 14 ? static_cast<std::uint16_t>((o.sense[12] << 8) | o.sense[13]) : 0xFFFF;
  }
  TempDir temp;
  int made = 0;
  std::shared_ptr<emu::EmulatedPlayer> player;
};

TEST_F(RawPlayer, RefusesWhatAHostShouldNeverSend) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> cdb;
    bool dataIn;
    std::uint32_t dataLength;
    std::uint8_t key;
    std::uint16_t code;  // device error code (key 9) or ASC << 8 (other keys)
  };
  const Case cases[] = {
      {"reserved byte set", {0xC4, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, 2, 9, 0x0102},
      {"wrong data length", {0xC4, 0x30}, true, 4, 9, 0x0103},
      {"wrong direction", {0xC4, 0x30}, false, 2, 9, 0x0103},
      {"receiving sub-command in the sending form", {0xC5, 0x30}, true, 2, 9, 0x0101},
      {"unknown sub-command", {0xC4, 0x99}, true, 2, 9, 0x0101},
      {"the other variant's opcode", {0xC2, 0x30}, true, 2, 5, 0x2000},
      {"short vendor block", {0xC4, 0x30, 0, 0, 0, 0}, true, 2, 5, 0x2400},
      {"unknown opcode", {0xE7, 0, 0, 0, 0, 0}, false, 0, 5, 0x2000},
      {"no such drive", {0xC4, 0x12, 42, 0}, true, 4, 9, 0x0202},
      {"unknown drive information", {0xC4, 0x12, 1, 12}, true, 4, 9, 0x0401},
      {"sectors beyond the drive", {0xC4, 0x13, 1, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 1}, true, 2048, 9, 0x0203},
      {"sector size not the drive's", {0xC4, 0x13, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, 512, 9, 0x0103},
      {"table with the wrong room", {0xC4, 0x05, 10}, true, 100, 9, 0x0103},
      {"media information 3", {0xC4, 0x02, 3}, true, 1, 9, 0x0401},
      {"INQUIRY of an unknown page", {0x12, 1, 0x99, 0, 255, 0}, true, 255, 5, 0x2400},
      {"READ(10) past the end", {0x28, 0, 0x7F, 0, 0, 0, 0, 0, 1, 0}, true, 512, 5, 0x2100},
      {"READ(10) with flags", {0x28, 8, 0, 0, 0, 0, 0, 0, 1, 0}, true, 512, 5, 0x2400},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data(c.dataLength, 0);
    const ScsiOutcome o = Send(c.cdb, c.dataIn, &data);
    ASSERT_EQ(o.status, plat::sim::kScsiCheckCondition) << c.what;
    EXPECT_EQ(o.sense[2], c.key) << c.what;
    const std::uint16_t code = c.key == 9 ? Code(o) : static_cast<std::uint16_t>(o.sense[12] << 8);
    EXPECT_EQ(code, c.code) << c.what;
  }
}

TEST_F(RawPlayer, AllocationEraseAndPersistence) {
  // Three drives: data, and two system drives of 5000 and 70000 bytes.
  std::vector<std::uint8_t> table(33, 0);
  const std::uint8_t entries[30] = {0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0,     1, 0x50, 0, 0, 0, 0, 0, 0, 0x13, 0x88,
                                    1, 0x01, 0, 0, 0, 0, 0, 1, 0x11, 0x70};
  std::memcpy(table.data(), entries, 30);
  ASSERT_EQ(Send({0xC5, 0x06, 3}, false, &table).status, 0);
  emu::PlayerState s = player->State();
  ASSERT_TRUE(s.allocated);
  ASSERT_EQ(s.drives.size(), 3u);
  EXPECT_EQ(s.drives[1].size, 6144u);   // rounded up to 2048-byte sectors
  EXPECT_EQ(s.drives[2].size, 71680u);
  EXPECT_EQ(s.drives[0].size, (1ull << 30) - 6144 - 71680 - emu::kChipReserve);

  // The data drive image is as large as the drive, and sparse.
  struct stat st {};
  ASSERT_EQ(::stat((player->Directory() + "/data.img").c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), s.drives[0].size);
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);

  // Too large an allocation, a trailing byte that is not zero, a duplicate tag.
  std::vector<std::uint8_t> huge(11, 0);
  huge[0] = 1;
  huge[1] = 0x50;
  huge[2] = 0x01;  // 2^56 bytes
  EXPECT_EQ(Code(Send({0xC5, 0x06, 1}, false, &huge)), emu::code::kAllocationTooLarge);
  std::vector<std::uint8_t> trailing = table;
  trailing[31] = 1;
  EXPECT_EQ(Code(Send({0xC5, 0x06, 3}, false, &trailing)), emu::code::kWrongDataPhase);
  std::vector<std::uint8_t> duplicate = table;
  duplicate[21] = 0x50;
  EXPECT_EQ(Code(Send({0xC5, 0x06, 3}, false, &duplicate)), emu::code::kAllocationInvalid);

  // Written sectors survive a new start of the emulator.
  std::vector<std::uint8_t> sector(2048, 0x5C);
  ASSERT_EQ(Send({0xC5, 0x23, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1}, false, &sector).status, 0);
  ASSERT_EQ(Send({0xC5, 0x20, 2, 7, 0, 115, 0, 3, 0, 0}, false, nullptr).status, 0);
  std::string error;
  player = emu::EmulatedPlayer::Open(player->Directory(), &error);
  ASSERT_TRUE(player) << error;
  std::vector<std::uint8_t> back(2048, 0);
  ASSERT_EQ(Send({0xC4, 0x13, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1}, true, &back).status, 0);
  EXPECT_EQ(back, sector);
  EXPECT_EQ(emu::VersionText(player->State().drives[2].component), "115.3.0");

  // Erasing a drive gives erased flash; erasing the media removes the table.
  ASSERT_EQ(Send({0xC5, 0x2F, 2}, false, nullptr).status, 0);
  ASSERT_EQ(Send({0xC4, 0x13, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1}, true, &back).status, 0);
  EXPECT_EQ(back, std::vector<std::uint8_t>(2048, 0xFF));
  ASSERT_EQ(Send({0xC5, 0x07}, false, nullptr).status, 0);
  std::vector<std::uint8_t> room(112, 0);
  EXPECT_EQ(Code(Send({0xC4, 0x05, 10}, true, &room)), emu::code::kNoDriveTable);
  EXPECT_EQ(player->MediaBytes(), 0u);
  ASSERT_EQ(::stat((player->Directory() + "/data.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(RawPlayer, FaultsFireAsArmed) {
  emu::Faults faults;
  faults.failCommand = 0x30;
  faults.failCode = 0x0516;
  faults.failTimes = 2;
  player->SetFaults(faults);
  std::vector<std::uint8_t> rev(2, 0);
  EXPECT_EQ(Code(Send({0xC4, 0x30}, true, &rev)), 0x0516);
  EXPECT_EQ(Code(Send({0xC4, 0x30}, true, &rev)), 0x0516);
  EXPECT_EQ(Send({0xC4, 0x30}, true, &rev).status, 0);  // only twice
  EXPECT_EQ(rev[1], 3);

  faults = {};
  faults.corruptReadBack = true;
  player->SetFaults(faults);
  std::vector<std::uint8_t> sector(2048, 0x11);
  ASSERT_EQ(Send({0xC5, 0x23, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, &sector).status, 0);
  std::vector<std::uint8_t> back(2048, 0);
  ASSERT_EQ(Send({0xC4, 0x13, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, &back).status, 0);
  EXPECT_NE(back, sector);
  EXPECT_EQ(std::count(back.begin(), back.end(), 0x11), 2047);

  faults = {};
  faults.hangCommand = 0x31;
  player->SetFaults(faults);
  EXPECT_TRUE(Send({0xC5, 0x31}, false, nullptr).neverCompletes);

  faults = {};
  faults.vanishAtCommand = player->CommandCount() + 1;
  player->SetFaults(faults);
  bool vanished = false;
  player->onVanish = [&] { vanished = true; };
  EXPECT_EQ(Send({0xC4, 0x30}, true, &rev).transportError, plat::ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(vanished);
  EXPECT_EQ(Send({0xC4, 0x30}, true, &rev).transportError, plat::ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(RawPlayer, TheOlderCommandSet) {
  Make(16, false);
  std::vector<std::uint8_t> rev(2, 0);
  EXPECT_EQ(Send({0xC2, 0x30}, true, &rev).status, 0);
  EXPECT_EQ(Send({0xC4, 0x30}, true, &rev).sense[2], 5);  // the newer form is unknown to it
  std::vector<std::uint8_t> room(112, 0);
  EXPECT_EQ(Code(Send({0xC2, 0x05, 10}, true, &room)), emu::code::kNoDriveTable);  // blank media
}

TEST(PlayerStateFile, DamagedFilesNameTheirLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"capacity = 12\n", "line 1: capacity"},
      {"# comment\nvariant = 15\n", "line 2: variant"},
      {"drive = 1 2 3\n", "line 1: drive"},
      {"guid = xyz\n", "line 1: guid"},
      {"nonsense\n", "expected \"key = value\""},
      {"color = blue\n", "unknown key \"color\""},
      {"identity = 1 2 99999999\n", "identity"},
      // The property list must fit its pages: no text of it without bound.
      {"visible-build = " + std::string(51000, '1') + "\n", "line 1: visible-build"},
      {"plist-family = 12\\x\n", "line 1: plist-family"},
  };
  for (const Case& c : cases) {
    emu::PlayerState s;
    std::string error;
    EXPECT_FALSE(emu::PlayerState::FromText(c.text, &s, &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  emu::PlayerState s;
  s.allocated = true;
  s.drives = emu::EmulatedPlayer::FactoryLayout(s.capacity);
  s.faults.failCommand = 0x23;
  s.faults.volumeBusy = true;
  s.plistFamily = " \n128\t\\ ";
  emu::PlayerState back;
  std::string error;
  ASSERT_TRUE(emu::PlayerState::FromText(s.ToText(), &back, &error)) << error;
  EXPECT_EQ(back.ToText(), s.ToText());
  EXPECT_EQ(back.plistFamily, s.plistFamily);
}

}  // namespace
