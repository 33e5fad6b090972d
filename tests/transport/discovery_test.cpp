#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/sim/plain_disk.h"
#include "support/world.h"
#include "transport/st_scsi_nt.h"

namespace {

using VendorCount = std::size_t;

// Opcodes from 0xC0 up are vendor-specific in SCSI. FindPlayerDrive sends them only to probe, so a
// count of 0 after it means that the family was known without one.
VendorCount VendorCommands(emu::EmulatedPlayer& player) {
  VendorCount n = 0;
  for (const auto& [op, sub] : player.History()) n += op >= 0xC0 ? 1 : 0;
  return n;
}

// 0x12 is INQUIRY and 0xC0 the page with which reading the property list begins, so one such entry
// shows that the list was asked for.
bool ReadPlist(emu::EmulatedPlayer& player) {
  for (const auto& [op, page] : player.History()) {
    if (op == 0x12 && page == 0xC0) return true;
  }
  return false;
}

TEST(Discovery, FindsExactlyThePlayerAndTouchesNothingElse) {
  for (wchar_t letter : {L'E', L'G', L'Z'}) {
    World world({}, true, letter);
    CStScsi_Nt transport(&world.updater);
    ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
    EXPECT_EQ(transport.GetDriveLetter(), letter);
    EXPECT_EQ(transport.GetUpdaterFamily(), 129);
    EXPECT_EQ(transport.GetHandle(), plat::INVALID_HANDLE_VALUE);  // only the letter is kept
    // The fixed disk is skipped; the sticks see the standard 36-byte
    // INQUIRY and nothing else.
    const std::vector<std::vector<std::uint8_t>> standardInquiry = {{0x12, 0, 0, 0, 36, 0}};
    EXPECT_TRUE(world.fixed.target->Opcodes().empty());
    EXPECT_EQ(world.stick.target->Blocks(), standardInquiry);
    // The look-alike (F:) is asked only when the scan reaches it.
    EXPECT_EQ(world.lookAlike.target->Blocks(),
              letter > L'F' ? standardInquiry : std::vector<std::vector<std::uint8_t>>{});
    EXPECT_TRUE(world.OthersUntouched());
  }
}

TEST(Discovery, NoPlayerMeansNotFound) {
  World world({}, true, L'E', false);
  CStScsi_Nt transport(&world.updater);
  EXPECT_EQ(transport.FindPlayerDrive(), ST_ERR_DEVICE_NOT_FOUND);
  // A failed search leaves the letter at 0, not at the last drive tried.
  EXPECT_EQ(transport.GetDriveLetter(), 0);
  EXPECT_EQ(transport.OpenPhysicalDrive(), ST_ERR_DEVICE_NOT_FOUND);
  // Starts at 9 so that the 0 expected below must have been written by the call.
  std::uint32_t count = 9;
  EXPECT_EQ(transport.CountPlayers(count), ST_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(world.OthersUntouched());
}

struct FamilyCase {
  const char* what;
  bool inInquiry;
  bool inPlist;
  std::int32_t family;
  std::int32_t variant;       // the player's command-set variant
  std::int32_t expectFamily;  // 0: not found
  std::int32_t expectVariant;
  bool expectPlistRead;
  bool expectProbe;
};

TEST(Discovery, FamilyAndCommandSetDetection) {
  // A family other than 128 and 129 counts as none. With 7 in INQUIRY and nothing in the list,
  // both are read in vain and the probe decides: 129, with variant 16. With 130 in the list the
  // outcome is 129 as well, here with variant 17.
  const FamilyCase cases[] = {
      {"INQUIRY says 128", true, true, 128, 17, 128, 17, false, false},
      {"INQUIRY says 129", true, false, 129, 17, 129, 17, false, false},
      {"property list says 129", false, true, 129, 17, 129, 17, true, false},
      {"property list says 128", false, true, 128, 17, 128, 17, true, false},
      {"property list says 130: the probe decides", false, true, 130, 17, 129, 17, true, true},
      {"no family anywhere", false, false, 129, 17, 129, 17, true, true},
      {"INQUIRY says 7, older command set", true, false, 7, 16, 129, 16, true, true},
  };
  for (const FamilyCase& c : cases) {
    emu::PlayerState state;
    state.familyInInquiry = c.inInquiry;
    state.familyInPlist = c.inPlist;
    state.family = c.family;
    state.variant = c.variant;
    World world(state);
    CStScsi_Nt transport(&world.updater);
    ASSERT_EQ(transport.FindPlayerDrive(), ST_OK) << c.what;
    EXPECT_EQ(transport.GetUpdaterFamily(), c.expectFamily) << c.what;
    EXPECT_EQ(world.updater.GetDdiVariant(), c.expectVariant) << c.what;
    EXPECT_EQ(ReadPlist(*world.emulated), c.expectPlistRead) << c.what;
    EXPECT_EQ(VendorCommands(*world.emulated) != 0, c.expectProbe) << c.what;
  }
}

// The list's family is read as the C library reads an integer: white space
// and line breaks before the digits are allowed, so a family-128 player is
// never probed into 129.
TEST(Discovery, TheFamilyOfThePropertyListAsTheCLibraryReadsIt) {
  struct Case {
    const char* text;
    std::int32_t expectFamily;
    bool expectProbe;
  };
  // Digits followed by letters still count, so 128abc is 128. Text without digits, a number too
  // large and -128 give no usable family and lead to the probe.
  const Case cases[] = {
      {" 128", 128, false},        {"\n128\n", 128, false},    {"\t 128 ", 128, false},
      {"128abc", 128, false},       {"+128", 128, false},        {"abc", 129, true},
      {"99999999999999", 129, true}, {"-128", 129, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    emu::PlayerState state;
    state.familyInInquiry = false;
    // The player is a 128 while a probe answers 129, so the family found tells which way was
    // taken.
    state.family = 128;
    state.plistFamily = c.text;
    World world(state);
    CStScsi_Nt transport(&world.updater);
    ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
    EXPECT_EQ(transport.GetUpdaterFamily(), c.expectFamily);
    EXPECT_EQ(VendorCommands(*world.emulated) != 0, c.expectProbe);
  }
}

TEST(Discovery, APlayerThatAnswersNoProbeIsPassedOver) {
  emu::PlayerState state;
  state.familyInInquiry = false;
  state.familyInPlist = false;
  state.faults.failCommand = 0x02;  // media information fails in both forms
  World world(state);
  CStScsi_Nt transport(&world.updater);
  EXPECT_EQ(transport.FindPlayerDrive(), ST_ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(world.updater.GetDdiVariant(), 17);  // set back after both forms failed
  // One vendor command for each form of the question, and no further tries.
  EXPECT_EQ(VendorCommands(*world.emulated), 2u);
}

TEST(Discovery, PhysicalDriveAndCount) {
  World world;
  CStScsi_Nt transport(&world.updater);
  // No FindPlayerDrive() before it: opening the physical drive looks for the player itself.
  ASSERT_EQ(transport.OpenPhysicalDrive(), ST_OK);
  EXPECT_NE(transport.GetHandle(), plat::INVALID_HANDLE_VALUE);
  plat::DISK_GEOMETRY geometry{};
  ASSERT_EQ(transport.GetGeometry(geometry), ST_OK);
  EXPECT_EQ(geometry.BytesPerSector, 512u);
  EXPECT_EQ(geometry.MediaType, plat::RemovableMedia);
  transport.Close();

  std::uint32_t count = 0;
  EXPECT_EQ(transport.CountPlayers(count), ST_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(world.OthersUntouched());

  // One player in mass-storage mode and one in recovery mode.
  TempDir other;
  // The second player joins the same machine in recovery mode; the count must take in both modes,
  // going from 1 to 2.
  emu::PlayerState recovery;
  recovery.mode = "recovery";
  std::string error;
  ASSERT_TRUE(emu::EmulatedPlayer::Create(other.File("r"), recovery, false, &error)) << error;
  auto recovering = emu::EmulatedPlayer::Open(other.File("r"), &error);
  emu::PlayerWorld second(world.machine, recovering);
  EXPECT_EQ(transport.CountPlayers(count), ST_OK);
  EXPECT_EQ(count, 2u);
}

// A stick that copies the player's INQUIRY texts whole ("Orvex", "Kivo"),
// beside the player: it is asked INQUIRY and the command-set probe, which it
// refuses, and is not counted; the player is still the one player, and
// discovery finds it, whichever comes first.
TEST(Discovery, ADiskThatOnlyCopiesThePlayersInquiryIsNoPlayer) {
  for (const wchar_t mimicLetter : {L'B', L'G'}) {
    SCOPED_TRACE(static_cast<char>(mimicLetter));
    World world({}, true, L'E');
    auto mimic = std::make_shared<plat::sim::PlainDisk>("Orvex", "Kivo", 256ull << 20);
    plat::sim::DiskIdentity id;
    id.vendor = "Orvex";
    id.product = "Kivo";
    id.revision = "1.00";
    id.serial = "MIMIC1";
    id.removable = true;
    id.bus = "usbstor";
    auto disk = std::make_shared<plat::sim::SimDisk>(id, mimic);
    world.machine.AddDisk(disk, mimicLetter);
    CStScsi_Nt transport(&world.updater);
    std::uint32_t count = 0;
    ASSERT_EQ(transport.CountPlayers(count), ST_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(world.updater.GetDdiVariant(), 17);  // counting leaves the variant alone
    ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
    EXPECT_EQ(transport.GetDriveLetter(), L'E');
    EXPECT_EQ(mimic->BytesWritten(), 0u);
    EXPECT_EQ(disk->Stats().bytesWritten, 0u);
    // INQUIRY and the probe in both command-set variants, nothing else.
    for (const std::uint8_t op : mimic->Opcodes()) EXPECT_TRUE(op == 0x12 || op == 0xC4 || op == 0xC2) << int(op);
  }
}

}  // namespace
