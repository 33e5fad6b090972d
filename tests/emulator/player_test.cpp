#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "emulator/emulated_player.h"
#include "platform/devices/disk.h"
#include "platform/os/os_file.h"
#include "support/temp_dir.h"
#include "tests/emulator/raw_player.h"

namespace {

using emu_test::RawPlayer;
using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;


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
      // Blocks cut short: only their own bytes are read (the sanitizer build
      // sees a read past them).
      {"INQUIRY of one byte", {0x12}, true, 96, 5, 0x2400},
      {"INQUIRY of two bytes", {0x12, 1}, true, 96, 5, 0x2400},
      {"READ(10) past the end", {0x28, 0, 0x7F, 0, 0, 0, 0, 0, 1, 0}, true, 512, 5, 0x2100},
      {"READ(10) with flags", {0x28, 8, 0, 0, 0, 0, 0, 0, 1, 0}, true, 512, 5, 0x2400},
      {"SYNCHRONIZE CACHE(10) of six bytes", {0x35, 0, 0, 0, 0, 0}, false, 0, 5, 0x2400},
      {"SYNCHRONIZE CACHE(10) of twelve bytes", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 5, 0x2400},
      {"SYNCHRONIZE CACHE(10) with data", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 512, 9, 0x0103},
      {"SYNCHRONIZE CACHE(10) past the end", {0x35, 0, 0x7F, 0, 0, 0, 0, 0, 1, 0}, false, 0, 5, 0x2100},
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

// Every bit the host must leave zero is refused wherever it is set, the way
// its command refuses a misfit block (standard commands: ILLEGAL REQUEST,
// invalid field; vendor commands: their own code), and a data phase in the
// wrong direction is refused before the handler runs.
TEST_F(RawPlayer, EveryReservedBitIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> cdb;
    bool dataIn;
    std::uint32_t dataLength;
    std::vector<std::uint8_t> reserved;  // per byte of the block, the bits that must be zero
    std::uint8_t key;
    std::uint16_t code;       // device error code (key 9) or ASC << 8 (key 5)
    std::uint16_t wrongWay;   // the code for the wrong direction (0: any direction goes)
  };
  constexpr std::uint8_t A = 0xFF;  // a whole reserved byte
  const std::vector<std::uint8_t> vendorFrom2 = {0, 0, A, A, A, A, A, A, A, A, A, A, A, A, A, A};
  const std::vector<std::uint8_t> vendorFrom3 = {0, 0, 0, A, A, A, A, A, A, A, A, A, A, A, A, A};
  const Case cases[] = {
      {"TEST UNIT READY", {0x00, 0, 0, 0, 0, 0}, false, 0, {0, A, A, A, A, A}, 5, 0x2400, 0},
      {"INQUIRY", {0x12, 0, 0, 0, 96, 0}, true, 96, {0, 0xFE, 0, A, 0, A}, 5, 0x2400, 0x2400},
      {"READ CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 8, {0, A, A, A, A, A, A, A, A, A}, 5, 0x2400, 0x0103},
      {"READ(10)", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, true, 512, {0, A, 0, 0, 0, 0, A, 0, 0, A}, 5, 0x2400, 0x0103},
      {"WRITE(10)", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, false, 512, {0, A, 0, 0, 0, 0, A, 0, 0, A}, 5, 0x2400, 0x0103},
      // IMMED (byte 1 bit 1) and the group number (byte 6 bits 0-4) are fields.
      {"SYNCHRONIZE CACHE(10)", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0, {0, 0xFD, 0, 0, 0, 0, 0xE0, 0, 0, A}, 5,
       0x2400, 0x0103},
      {"media information", {0xC4, 0x02, 0}, true, 2, vendorFrom3, 9, 0x0102, 0x0103},
      {"drive table", {0xC4, 0x05, 10}, true, 112, vendorFrom3, 9, 0x0102, 0x0103},
      {"drive information", {0xC4, 0x12, 1, 0}, true, 4,
       {0, 0, 0, 0, A, A, A, A, A, A, A, A, A, A, A, A}, 9, 0x0102, 0x0103},
      {"read drive sectors", {0xC4, 0x13, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, 2048,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, A}, 9, 0x0102, 0x0103},
      {"write drive sectors", {0xC5, 0x23, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, 2048,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, A}, 9, 0x0102, 0x0103},
      {"set drive information", {0xC5, 0x20, 1, 7, 0, 1, 0, 2, 0, 3}, false, 0,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, A, A, A, A, A, A}, 9, 0x0102, 0x0103},
      {"chip revision", {0xC4, 0x30}, true, 2, vendorFrom2, 9, 0x0102, 0x0103},
      {"erase drive", {0xC5, 0x2F, 1}, false, 0, vendorFrom3, 9, 0x0102, 0x0103},
      {"allocation", {0xC5, 0x06, 1}, false, 11, vendorFrom3, 9, 0x0102, 0x0103},
      {"chip reset", {0xC5, 0x31}, false, 0, vendorFrom2, 9, 0x0102, 0x0103},
      {"media erase", {0xC5, 0x07}, false, 0, vendorFrom2, 9, 0x0102, 0x0103},
  };
  auto refusal = [](const ScsiOutcome& o, std::uint8_t key) {
    if (o.status != plat::sim::kScsiCheckCondition || o.sense.size() < 14 || o.sense[2] != key) return 0xFFFF;
    return key == 9 ? Code(o) : static_cast<int>(o.sense[12] << 8);
  };
  for (const Case& c : cases) {
    // Vendor blocks are written short: the rest of the 16 bytes is zero.
    std::vector<std::uint8_t> block = c.cdb;
    block.resize(c.reserved.size(), 0);
    for (std::size_t byte = 0; byte < block.size(); ++byte) {
      for (int bit = 0; bit < 8; ++bit) {
        const auto mask = static_cast<std::uint8_t>(1u << bit);
        if ((c.reserved[byte] & mask) == 0) continue;
        std::vector<std::uint8_t> bad = block;
        bad[byte] ^= mask;
        std::vector<std::uint8_t> data(c.dataLength, 0);
        EXPECT_EQ(refusal(Send(bad, c.dataIn, &data), c.key), c.code)
            << c.what << ": byte " << byte << " bit " << bit;
      }
    }
    if (c.wrongWay != 0) {
      std::vector<std::uint8_t> data(c.dataLength, 0);
      const ScsiOutcome o = Send(block, !c.dataIn, &data);
      EXPECT_EQ(refusal(o, c.wrongWay == 0x0103 ? 9 : 5), c.wrongWay) << c.what << ": the wrong direction";
    }
  }
  // Nothing of it reached a handler: the table is the factory one still.
  EXPECT_EQ(player->State().drives.size(), emu::EmulatedPlayer::FactoryLayout(1ull << 30).size());
}

// A refusal of a field of the block names it: fixed sense bytes 15-17 point
// at the byte in the command block (and at the bit, when a reserved bit is
// set rather than a value refused), and the player's diagnostic names the
// same byte and bit. A refusal of no one field points at none.
TEST_F(RawPlayer, ARefusalNamesTheByteAndBitItRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> cdb;
    bool dataIn;
    std::uint32_t dataLength;
    std::uint8_t key;
    int byte;  // -1: no field is pointed at
    int bit;   // -1: the byte's value
  };
  const Case cases[] = {
      {"READ(10) with a flag", {0x28, 0x08, 0, 0, 0, 0, 0, 0, 1, 0}, true, 512, 5, 1, 3},
      {"READ(10) with its control byte set", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0x41}, true, 512, 5, 9, 6},
      {"TEST UNIT READY with a byte set", {0x00, 0, 0, 0, 0, 0x80}, false, 0, 5, 5, 7},
      {"INQUIRY with a reserved bit", {0x12, 0x02, 0, 0, 36, 0}, true, 36, 5, 1, 1},
      {"INQUIRY of a page without EVPD", {0x12, 0, 0x80, 0, 36, 0}, true, 36, 5, 2, -1},
      {"INQUIRY of an unknown page", {0x12, 1, 0x99, 0, 255, 0}, true, 255, 5, 2, -1},
      {"unknown opcode", {0xE7, 0, 0, 0, 0, 0}, false, 0, 5, 0, -1},
      {"chip revision with its last byte set", {0xC4, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, 2, 9, 15,
       0},
      {"erase drive with a reserved bit", {0xC5, 0x2F, 1, 0x10}, false, 0, 9, 3, 4},
      {"unknown sub-command", {0xC4, 0x99}, true, 2, 9, 1, -1},
      {"media information 3", {0xC4, 0x02, 3}, true, 1, 9, 2, -1},
      {"drive information 12", {0xC4, 0x12, 1, 12}, true, 4, 9, 3, -1},
      {"wrong data length", {0xC4, 0x30}, true, 4, 9, -1, -1},
      {"short vendor block", {0xC4, 0x30, 0, 0, 0, 0}, true, 2, 5, -1, -1},
      {"no such drive", {0xC4, 0x12, 42, 0}, true, 4, 9, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> data(c.dataLength, 0);
    const ScsiOutcome o = Send(c.cdb, c.dataIn, &data);
    ASSERT_EQ(o.status, plat::sim::kScsiCheckCondition);
    ASSERT_GE(o.sense.size(), 18u);
    EXPECT_EQ(o.sense[2], c.key);
    if (c.byte < 0) {
      EXPECT_EQ(o.sense[15] & 0x80, 0);  // SKSV clear
      continue;
    }
    EXPECT_EQ(o.sense[15] & 0xC0, 0xC0);  // SKSV, and the field is in the command block
    EXPECT_EQ((o.sense[15] & 0x08) != 0, c.bit >= 0);  // BPV
    if (c.bit >= 0) {
      EXPECT_EQ(o.sense[15] & 0x07, c.bit);
    }
    EXPECT_EQ((o.sense[16] << 8) | o.sense[17], c.byte);
    const std::string named = "at byte " + std::to_string(c.byte) + (c.bit >= 0 ? " bit " + std::to_string(c.bit) : "") + " (";
    EXPECT_NE(player->LastRefusal().find(named), std::string::npos) << player->LastRefusal();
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
  plat::os::FileInfo st;
  ASSERT_EQ(plat::os::Stat(player->Directory() + "/data.img", &st), 0u);
  EXPECT_EQ(st.size, s.drives[0].size);
  EXPECT_LT(st.allocated, 1u << 20);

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
  ASSERT_EQ(plat::os::Stat(player->Directory() + "/data.img", &st), 0u);
  EXPECT_EQ(st.size, 0u);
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

// The volatile cache armed as a fault: writes wait in it and reads see
// them, the flash (data.img, the drive files) holds them only after
// SYNCHRONIZE CACHE, a flush that goes wrong damages or loses a write, and
// what is still cached when the player leaves is lost.
TEST_F(RawPlayer, AVolatileCacheHoldsWritesUntilItIsSynchronized) {
  const std::vector<std::uint8_t> sync = {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto flash = [&](std::uint64_t sector) {
    std::vector<std::uint8_t> bytes(512, 0);
    std::ifstream image(player->Directory() + "/data.img", std::ios::binary);
    image.seekg(static_cast<std::streamoff>(sector * 512));
    image.read(reinterpret_cast<char*>(bytes.data()), 512);
    return bytes;
  };
  auto write = [&](std::uint8_t sector, std::uint8_t fill) {
    std::vector<std::uint8_t> bytes(512, fill);
    return Send({0x2A, 0, 0, 0, 0, sector, 0, 0, 1, 0}, false, &bytes).status;
  };
  auto read = [&](std::uint8_t sector) {
    std::vector<std::uint8_t> bytes(512, 0);
    EXPECT_EQ(Send({0x28, 0, 0, 0, 0, sector, 0, 0, 1, 0}, true, &bytes).status, 0);
    return bytes;
  };
  const std::vector<std::uint8_t> zeros(512, 0), a(512, 0xAA), b(512, 0xBB);
  struct Case {
    std::string_view mode;
    bool firstKept, secondKept;  // what the flash holds after the flush
  };
  const Case cases[] = {
      {emu::cache_fault::kSound, true, true},
      {emu::cache_fault::kCorrupt, false, true},
      {emu::cache_fault::kDrop, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode));
    Make(17, true);
    emu::Faults faults;
    faults.volatileCache = std::string(c.mode);
    player->SetFaults(faults);
    ASSERT_EQ(write(100, 0xAA), 0);
    ASSERT_EQ(write(101, 0xBB), 0);
    EXPECT_EQ(read(100), a);  // from the cache
    EXPECT_EQ(read(101), b);
    EXPECT_EQ(flash(100), zeros);  // not on the flash yet
    EXPECT_EQ(flash(101), zeros);
    ASSERT_EQ(Send(sync, false, nullptr).status, 0);
    EXPECT_EQ(flash(100) == a, c.firstKept);
    EXPECT_EQ(flash(101) == b, c.secondKept);
    EXPECT_EQ(read(100), flash(100));  // the cache is empty: reads are the flash's
    EXPECT_EQ(read(101), flash(101));
    const std::vector<std::uint8_t> first = flash(100);
    if (!c.firstKept) {
      EXPECT_EQ(std::count(first.begin(), first.end(), 0xAA), 511);  // one byte damaged
    }
    if (!c.secondKept) {
      EXPECT_EQ(flash(101), zeros);  // the write lost
    }

    // A system drive's sectors wait in the same cache.
    std::vector<std::uint8_t> sector(2048, 0x11);
    ASSERT_EQ(Send({0xC5, 0x23, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, &sector).status, 0);
    std::vector<std::uint8_t> back(2048, 0);
    ASSERT_EQ(Send({0xC4, 0x13, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, &back).status, 0);
    EXPECT_EQ(back, sector);
    std::vector<std::uint8_t> content;
    ASSERT_TRUE(player->ReadDrive(1, &content));
    EXPECT_EQ(content[0], 0xFF);  // the flash is still erased

    // Leaving loses what is cached.
    ASSERT_EQ(write(102, 0xCC), 0);
    player->Disconnect();
    EXPECT_EQ(flash(102), zeros);
    EXPECT_EQ(read(102), zeros);
    ASSERT_TRUE(player->ReadDrive(1, &content));
    EXPECT_EQ(content[0], 0xFF);
  }

  // Without the fault, writes reach the flash at once and the command has
  // nothing to do; a player that does not know it refuses it as unknown.
  Make(17, true);
  ASSERT_EQ(write(100, 0xAA), 0);
  EXPECT_EQ(flash(100), a);
  EXPECT_EQ(Send(sync, false, nullptr).status, 0);
  emu::Faults refusing;
  refusing.refuseSynchronizeCache = true;
  player->SetFaults(refusing);
  const ScsiOutcome refused = Send(sync, false, nullptr);
  ASSERT_EQ(refused.status, plat::sim::kScsiCheckCondition);
  EXPECT_EQ(refused.sense[2], 5);
  EXPECT_EQ(refused.sense[12], 0x20);
}

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  return ec ? ~0ull : size;
}

}  // namespace

// An erased system drive costs no writes: its file holds what was written
// since the erase, and the rest reads as erased flash, through the
// commands and through ReadDrive alike.
TEST_F(RawPlayer, ErasedSystemDrivesAreNotWritten) {
  const emu::PlayerState s = player->State();
  const emu::Drive& drive = s.drives[2];
  ASSERT_EQ(drive.type, 1);
  const std::string file = player->Directory() + "/drive-02.bin";
  EXPECT_EQ(FileSize(file), 0u);
  std::vector<std::uint8_t> content;
  ASSERT_TRUE(player->ReadDrive(2, &content));
  EXPECT_EQ(content, std::vector<std::uint8_t>(drive.size, 0xFF));

  // A write beyond the end: the gap before it reads as erased.
  std::vector<std::uint8_t> sector(2048, 0x5C);
  ASSERT_EQ(Send({0xC5, 0x23, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1}, false, &sector).status, 0);
  EXPECT_EQ(FileSize(file), 4u * 2048);
  std::vector<std::uint8_t> back(5 * 2048, 0);
  ASSERT_EQ(Send({0xC4, 0x13, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, true, &back).status, 0);
  std::vector<std::uint8_t> expected(5 * 2048, 0xFF);
  std::fill(expected.begin() + 3 * 2048, expected.begin() + 4 * 2048, 0x5C);
  EXPECT_EQ(back, expected);
  ASSERT_TRUE(player->ReadDrive(2, &content));
  ASSERT_EQ(content.size(), drive.size);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), content.begin()));
  EXPECT_EQ(std::count(content.begin(), content.end(), 0xFF), static_cast<std::ptrdiff_t>(drive.size - 2048));

  // Bytes someone else puts into the file while it is open count, also
  // behind the end the player last wrote.
  {
    std::fstream damage(file, std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(5 * 2048);
    damage.write(std::string(2048, '\xA7').data(), 2048);
  }
  std::vector<std::uint8_t> one(2048, 0);
  ASSERT_EQ(Send({0xC4, 0x13, 2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1}, true, &one).status, 0);
  EXPECT_EQ(one, std::vector<std::uint8_t>(2048, 0xA7));
  ASSERT_EQ(Send({0xC5, 0x23, 2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 1}, false, &sector).status, 0);
  back.assign(3 * 2048, 0);
  ASSERT_EQ(Send({0xC4, 0x13, 2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 3}, true, &back).status, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + 2048), std::vector<std::uint8_t>(2048, 0xA7));
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 2048, back.begin() + 4096), std::vector<std::uint8_t>(2048, 0xFF));
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 4096, back.end()), sector);

  // Erasing the drive empties its file; an allocation starts every system
  // drive empty, however large.
  ASSERT_EQ(Send({0xC5, 0x2F, 2}, false, nullptr).status, 0);
  EXPECT_EQ(FileSize(file), 0u);
  ASSERT_TRUE(player->ReadDrive(2, &content));
  EXPECT_EQ(content, std::vector<std::uint8_t>(drive.size, 0xFF));
  std::vector<std::uint8_t> table(22, 0);
  const std::uint8_t entries[20] = {0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x50, 0, 0, 0, 0, 0, 0x20, 0, 0};
  std::memcpy(table.data(), entries, 20);
  ASSERT_EQ(Send({0xC5, 0x06, 2}, false, &table).status, 0);
  EXPECT_EQ(FileSize(player->Directory() + "/drive-01.bin"), 0u);
  ASSERT_TRUE(player->ReadDrive(1, &content));
  EXPECT_EQ(content, std::vector<std::uint8_t>(2u << 20, 0xFF));
}

// The data drive's image keeps only what differs from an erased drive:
// zeros written over its holes are not stored, while zeros written over
// data replace it in the file, and every read answers what the file holds,
// including what someone else wrote into it.
TEST_F(RawPlayer, TheDataImageStoresZerosOnlyOverData) {
  const std::string image = player->Directory() + "/data.img";
  const auto stored = [&] {
    plat::os::FileInfo st;
    EXPECT_EQ(plat::os::Stat(image, &st), 0u);
    return st.allocated;
  };
  // Where the system cannot tell a file's holes from its data (Wine says
  // every file is all data), what the image stores is not judged here, only
  // what it holds and what is read.
  const bool holesTold = [&] {
    TempDir scratch;
    plat::os::OpenOptions options;
    options.access = plat::os::Access::kReadWrite;
    options.create = plat::os::Create::kOpenOrCreate;
    plat::os::File probe;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    EXPECT_EQ(plat::os::Open(scratch.File("probe"), options, &probe), 0u);
    EXPECT_EQ(probe.Truncate(1 << 20), 0u);
    EXPECT_EQ(probe.DataRanges(&ranges), 0u);
    return ranges.empty();
  }();
  if (!holesTold) std::cout << "[ NOTE     ] the file system here does not tell a file's holes\n";
  const auto inFile = [&](std::uint64_t offset, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0xEE);
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(size));
    return bytes;
  };
  const auto read = [&](std::uint64_t offset, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0xEE);  // every byte must be answered
    EXPECT_EQ(player->ReadMedia(offset, bytes.data(), static_cast<std::uint32_t>(size)), 0u);
    return bytes;
  };
  constexpr std::uint64_t at = 63 * 512;  // where a volume starts: not on a block
  constexpr std::size_t group = 65536;
  if (holesTold) {
    ASSERT_EQ(stored(), 0u);
  }

  const std::vector<std::uint8_t> zeros(group, 0);
  ASSERT_EQ(player->WriteMedia(at, zeros.data(), group), 0u);
  if (holesTold) {
    EXPECT_EQ(stored(), 0u);
  }
  EXPECT_EQ(read(at, group), zeros);

  std::vector<std::uint8_t> pattern(group);
  for (std::size_t i = 0; i < group; ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);
  ASSERT_EQ(player->WriteMedia(at, pattern.data(), group), 0u);
  if (holesTold) {
    EXPECT_GE(stored(), group);
  }
  EXPECT_EQ(read(at, group), pattern);
  EXPECT_EQ(inFile(at, group), pattern);

  // Zeros over the second half of the data and the hole behind it.
  constexpr std::uint64_t half = group / 2 + 100;
  ASSERT_EQ(player->WriteMedia(at + half, zeros.data(), group), 0u);
  std::vector<std::uint8_t> expected(pattern.begin(), pattern.begin() + half);
  expected.resize(group + half, 0);
  EXPECT_EQ(read(at, group + half), expected);
  EXPECT_EQ(inFile(at, group + half), expected);
  if (holesTold) {
    EXPECT_LT(stored(), 2 * group);
  }

  // Bytes someone else put into a hole are read, and cleared by zeros.
  constexpr std::uint64_t far = 5ull << 20;
  {
    std::fstream damage(image, std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(static_cast<std::streamoff>(far + 1000));
    damage.write("\xA7\xA7\xA7", 3);
  }
  std::vector<std::uint8_t> damaged(group, 0);
  std::fill(damaged.begin() + 1000, damaged.begin() + 1003, 0xA7);
  EXPECT_EQ(read(far, group), damaged);
  ASSERT_EQ(player->WriteMedia(far, zeros.data(), group), 0u);
  EXPECT_EQ(read(far, group), zeros);
  EXPECT_EQ(inFile(far, group), zeros);

  // The drive's last group, and one past its end.
  const std::uint64_t size = player->MediaBytes();
  EXPECT_EQ(read(size - group, group), zeros);
  EXPECT_EQ(player->ReadMedia(size - group + 512, pattern.data(), group), plat::ERROR_SECTOR_NOT_FOUND);
}

TEST_F(RawPlayer, AVolumeFollowsItsPartitionTable) {
  auto disk = std::make_shared<plat::devices::Disk>(plat::devices::DiskIdentity{}, player);
  const std::shared_ptr<plat::Device> raw = disk->OpenDisk({});
  const std::shared_ptr<plat::Device> volume = disk->OpenVolume({});
  const auto table = [](std::uint32_t start) {
    std::vector<std::uint8_t> mbr(512, 0);
    std::uint8_t* e = mbr.data() + 446;
    e[4] = 0x0C;
    for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
    e[12] = 0x00;
    e[13] = 0x80;  // 32768 sectors
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return mbr;
  };
  for (std::uint8_t mark : {0x11, 0x22, 0x33}) {
    const std::vector<std::uint8_t> sector(512, mark);
    ASSERT_EQ(player->WriteMedia(mark * 512ull, sector.data(), 512), 0u);
  }
  const auto first = [&] {
    std::uint8_t byte = 0;
    EXPECT_EQ(volume->ReadAt(0, &byte, 1).error, 0u);
    return byte;
  };
  EXPECT_EQ(first(), 0);  // no table: the volume is the whole disk
  const std::vector<std::uint8_t> at11 = table(0x11), at22 = table(0x22), at33 = table(0x33);
  ASSERT_EQ(raw->WriteAt(0, at11.data(), 512).error, 0u);
  EXPECT_EQ(first(), 0x11);
  EXPECT_EQ(first(), 0x11);
  ASSERT_EQ(player->WriteMedia(0, at22.data(), 512), 0u);
  EXPECT_EQ(first(), 0x22);
  std::vector<std::uint8_t> blockWithTable(4096, 0);
  std::copy(at33.begin(), at33.end(), blockWithTable.begin());
  ASSERT_EQ(player->WriteMedia(0, blockWithTable.data(), 4096), 0u);
  EXPECT_EQ(first(), 0x33);
  // An erased data drive has no table.
  ASSERT_EQ(Send({0xC5, 0x2F, 0}, false, nullptr).status, 0);
  EXPECT_EQ(first(), 0);
}

// Version changes are noted in the journal, not by rewriting player.txt;
// reading the state applies them, and a disconnect folds them in.
TEST_F(RawPlayer, VersionChangesGoToTheJournalUntilTheDisconnect) {
  const std::string dir = player->Directory();
  const std::string text = FileText(dir + "/player.txt");
  const std::string journal = dir + "/" + emu::kJournalFile;
  ASSERT_EQ(Send({0xC5, 0x20, 2, 7, 0, 115, 0, 3, 0, 0}, false, nullptr).status, 0);
  ASSERT_EQ(Send({0xC5, 0x20, 2, 8, 0, 0, 0, 0, 0, 19}, false, nullptr).status, 0);
  EXPECT_EQ(FileText(dir + "/player.txt"), text);
  EXPECT_TRUE(std::filesystem::exists(journal));
  emu::PlayerState loaded;
  std::string error;
  ASSERT_TRUE(emu::PlayerState::Load(dir, &loaded, &error)) << error;
  EXPECT_EQ(loaded.ToText(), player->State().ToText());
  EXPECT_EQ(emu::VersionText(loaded.drives[2].component), "115.3.0");
  EXPECT_EQ(emu::VersionText(loaded.drives[2].product), "0.0.19");

  player->Disconnect();
  EXPECT_FALSE(std::filesystem::exists(journal));
  emu::PlayerState folded;
  ASSERT_TRUE(emu::PlayerState::FromText(FileText(dir + "/player.txt"), &folded, &error)) << error;
  EXPECT_EQ(folded.ToText(), loaded.ToText());

  // A line the process was writing when it ended does not count; a line
  // about a drive the table lacks is damage, named as such.
  std::ofstream(journal) << "drive = 3 1 0x11 393216 2048 1.2.3 0.0.0\ndrive = 2 1 0x01 ";
  ASSERT_TRUE(emu::PlayerState::Load(dir, &loaded, &error)) << error;
  EXPECT_EQ(emu::VersionText(loaded.drives[3].component), "1.2.3");
  EXPECT_EQ(emu::VersionText(loaded.drives[2].component), "115.3.0");
  struct Damage {
    const char* journal;
    const char* message;
  };
  const Damage damages[] = {
      {"# noted\ndrive = 42 1 0x01 2048 2048 1.0.0 1.0.0\n", "player.journal line 2: drive 42 is not in the table"},
      {"drive = 2 1 0x01 4096 2048 1.0.0 1.0.0\n", "player.journal line 1: drive 2 differs from the table"},
      {"table = none\n", "player.journal line 1: expected \"drive = ...\""},
      {"drive = 2 1\n", "player.journal line 1: drive: number type"},
  };
  for (const Damage& d : damages) {
    std::ofstream(journal) << d.journal;
    EXPECT_FALSE(emu::PlayerState::Load(dir, &loaded, &error)) << d.journal;
    EXPECT_NE(error.find(d.message), std::string::npos) << error;
  }
  std::filesystem::remove(journal);

  // A change of the drive table first folds the journal: no note outlives
  // the table it is about.
  ASSERT_EQ(Send({0xC5, 0x20, 2, 7, 0, 9, 0, 9, 0, 9}, false, nullptr).status, 0);
  ASSERT_EQ(Send({0xC5, 0x07}, false, nullptr).status, 0);
  EXPECT_FALSE(std::filesystem::exists(journal));
  ASSERT_TRUE(emu::PlayerState::Load(dir, &loaded, &error)) << error;
  EXPECT_FALSE(loaded.allocated);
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
