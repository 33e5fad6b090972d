/*
 * Drives the transport and its command objects against an emulated player and checks every result
 * twice where it can: through the commands themselves and in the emulator's own storage. The first
 * suite allocates the logical drives, writes, reads, stamps and erases one of them, then tears the
 * layout down and restarts the player. The second works on the raw volume and disk handles up to a
 * partition table. Steps within a test build on the state left by earlier ones, so their order
 * matters. Both end by checking that the other disks were left alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/drive_commands.h"
#include "protocol/media_commands.h"
#include "protocol/scsi_commands.h"
#include "support/fat_check.h"
#include "support/outside_check.h"
#include "support/world.h"
#include "transport/st_scsi_nt.h"

namespace {

class RoundTrip : public ::testing::TestWithParam<std::int32_t> {
 protected:
  // The parameter is the command-set variant the emulated player speaks. Since neither the INQUIRY
  // nor the property list names a family, SetUp passes only if FindPlayerDrive works the variant
  // out by probing.
  RoundTrip() : world(State(GetParam()), false) {}
  static emu::PlayerState State(std::int32_t variant) {
    emu::PlayerState s;
    s.variant = variant;
    s.capacity = 256ull << 20;
    s.familyInInquiry = false;  // the probe must find the variant
    s.familyInPlist = false;
    return s;
  }
  void SetUp() override {
    ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
    ASSERT_EQ(world.updater.GetDdiVariant(), GetParam());
    ASSERT_EQ(transport.Open(), ST_OK);
  }
  // Must stay declared before the transport, which is built with the address of this world's
  // updater and has to be destroyed first.
  World world;
  CStScsi_Nt transport{&world.updater};
};

// Entry 0 is the data drive, requested with size 0 because it receives whatever the others leave.
// The nine system drives ask for sizes that are never a multiple of 2048, so each one exercises
// the rounding up to whole sectors.
LogicalDriveTable Layout() {
  LogicalDriveTable t{};
  const std::uint8_t tags[] = {0x0A, 0x50, 0x01, 0x11, 0x00, 0x10, 0x02, 0x12, 0x03, 0x13};
  t.count = 10;
  for (int i = 0; i < 10; ++i) {
    t.entries[i].type = i == 0 ? 0 : 1;
    t.entries[i].tag = tags[i];
    t.entries[i].size = i == 0 ? 0 : 100000 + 2560 * i;
  }
  return t;
}

TEST_P(RoundTrip, EveryCommandOfTheSet) {
  CStGetChipMajorRevId revision;
  ASSERT_EQ(transport.SendCommand(revision), ST_OK);
  std::uint16_t rev = 0;
  EXPECT_EQ(revision.GetRevision(rev), ST_OK);
  EXPECT_EQ(rev, 3);

  // A blank player has no table: the refusal carries the player's device
  // error, described by the resource manager.
  CStGetLogicalTable blank(10);
  EXPECT_EQ(transport.SendCommand(blank), ST_ERR_SCSI_COMMAND);
  EXPECT_EQ(blank.GetResponse(), nullptr);
  EXPECT_EQ(world.updater.GetErrorObject()->GetName(), "CStScsi_Nt");
  EXPECT_EQ(world.updater.GetErrorObject()->GetText(), ExpandTexts(world.resource, L"[text 239]"));  // device error 0x0201
  // The refusal is reported by SendCommand's return value and the error object; the transport's
  // own status stays ST_OK, so later commands can go on.
  EXPECT_EQ(transport.GetStatus(), ST_OK);

  const LogicalDriveTable layout = Layout();
  CStAllocateLogicalMedia allocate(layout);
  ASSERT_EQ(transport.SendCommand(allocate), ST_OK);

  CStGetLogicalTable table(10);
  ASSERT_EQ(transport.SendCommand(table), ST_OK);
  LogicalDriveTable got{};
  ASSERT_EQ(table.GetTable(got), ST_OK);
  ASSERT_EQ(got.count, 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(got.entries[i].driveNumber, i);
    EXPECT_EQ(got.entries[i].tag, layout.entries[i].tag);
    if (i > 0) {
      // For entry 1 the request is 102560 bytes, which is 50 sectors and a part, so the player
      // must report 51 sectors, 104448 bytes.
      EXPECT_EQ(std::uint64_t{got.entries[i].size}, (layout.entries[i].size + 2047) / 2048 * 2048) << i;
    }
  }
  EXPECT_GT(std::uint64_t{got.entries[0].size}, 200ull << 20);  // the data drive takes the rest

  // The second argument picks the piece of information: 0 asks for the sector size here, 2 for the
  // drive's size in bytes below, and 7 and 8 for the two versions.
  CStGetLogicalDriveInfo sectorSize(2, 0, 0);
  ASSERT_EQ(transport.SendCommand(sectorSize), ST_OK);
  std::uint32_t bytesPerSector = 0;
  ASSERT_EQ(sectorSize.GetSectorSize(bytesPerSector), ST_OK);
  EXPECT_EQ(bytesPerSector, 2048u);
  CStGetLogicalDriveInfo size(2, 2, 0);
  ASSERT_EQ(transport.SendCommand(size), ST_OK);
  std::uint64_t bytes = 0;
  ASSERT_EQ(size.GetSize(bytes), ST_OK);
  EXPECT_EQ(bytes, std::uint64_t{got.entries[2].size});

  // 64 KiB out to a system drive and back.
  CStByteArray image(65536);
  for (std::uint32_t i = 0; i < 65536; ++i) image.SetAt(i, static_cast<std::uint8_t>(i * 13 + 5));
  // Sectors 1 to 32 of 2048 bytes make exactly the 65536 bytes of the image. Starting at 1 leaves
  // sector 0 unwritten, so a write that ignored its start would show.
  CStWriteLogicalDriveSector write(2, 2048, 1, 32);
  ASSERT_EQ(write.SetData(image), ST_OK);
  ASSERT_EQ(transport.SendCommand(write), ST_OK);
  CStReadLogicalDriveSector read(2, 2048, 1, 32);
  ASSERT_EQ(transport.SendCommand(read), ST_OK);
  CStByteArray back(65536);
  ASSERT_EQ(read.GetData(back), ST_OK);
  EXPECT_TRUE(back.Equals(image));
  std::vector<std::uint8_t> content;
  ASSERT_TRUE(world.emulated->ReadDrive(2, &content));
  EXPECT_EQ(content[2048], 5);  // sector 1 begins with byte 0 of the image
  EXPECT_EQ(content[0], 0xFF);  // sector 0 is still erased flash

  // Drive 2 asked for 105120 bytes and got 52 sectors, numbered 0 to 51, so this is the first
  // sector past the end.
  CStReadLogicalDriveSector beyond(2, 2048, bytes / 2048, 1);
  EXPECT_EQ(transport.SendCommand(beyond), ST_ERR_SCSI_COMMAND);  // sector out of range

  CStVersionInfo version;
  version.SetMajor(115);
  version.SetMinor(3);
  version.SetRevision(0);
  for (std::uint8_t type : {std::uint8_t{7}, std::uint8_t{8}}) {
    CStSetLogicalDriveInfo set(2, type);
    ASSERT_EQ(set.SetVersion(version), ST_OK);
    ASSERT_EQ(transport.SendCommand(set), ST_OK);
    CStGetLogicalDriveInfo get(2, type, 0);
    ASSERT_EQ(transport.SendCommand(get), ST_OK);
    CStVersionInfo readBack;
    ASSERT_EQ(type == 7 ? get.GetComponentVersion(readBack) : get.GetProductVersion(readBack), ST_OK);
    EXPECT_EQ(readBack.GetMajor(), 115);
    EXPECT_EQ(readBack.GetMinor(), 3);
  }
  // Read from the emulator's state, so a set and a get that were wrong in the same way could not
  // hide it.
  EXPECT_EQ(emu::VersionText(world.emulated->State().drives[2].component), "115.3.0");

  CStEraseLogicalDrive erase(2);
  ASSERT_EQ(transport.SendCommand(erase), ST_OK);
  ASSERT_TRUE(world.emulated->ReadDrive(2, &content));
  // This byte was 5 after the write, so 0xFF shows that the erase reached the flash.
  EXPECT_EQ(content[2048], 0xFF);

  CStGetLogicalMediaInfo allocated(9, 0);
  ASSERT_EQ(transport.SendCommand(allocated), ST_OK);
  std::uint8_t flag = 0;
  EXPECT_EQ(allocated.GetBool(flag), ST_OK);
  EXPECT_EQ(flag, 1);

  // The data drive through the standard commands.
  CStReadCapacity capacity;
  ASSERT_EQ(transport.SendCommand(capacity), ST_OK);
  std::uint32_t cap[2] = {};
  ASSERT_EQ(capacity.GetCapacity(cap), ST_OK);
  // The first word is the address of the last block, not the number of blocks, hence the 1 added.
  // The cast comes first so that the product is computed in 64 bits.
  EXPECT_EQ((static_cast<std::uint64_t>(cap[0]) + 1) * cap[1], std::uint64_t{got.entries[0].size});
  CStByteArray sectors(2048);
  sectors.WriteBytes("\xEB\x3C\x90", 3, 0);
  CStWrite write10(100, 4, 512);
  ASSERT_EQ(write10.SetData(sectors), ST_OK);
  ASSERT_EQ(transport.SendCommand(write10), ST_OK);
  CStRead read10(100, 4, 512);
  ASSERT_EQ(transport.SendCommand(read10), ST_OK);
  CStByteArray sectorsBack(2048);
  read10.GetData(sectorsBack);
  EXPECT_TRUE(sectorsBack.Equals(sectors));

  // The same sectors through the volume handle.
  CStByteArray viaHandle(512);
  // The count comes before the start sector here, the reverse of CStWrite and CStRead above: one
  // sector, at sector 100.
  ASSERT_EQ(transport.ReadSectors(viaHandle, 1, 100, 512), ST_OK);
  std::uint8_t first = 0;
  viaHandle.GetAt(0, first);
  EXPECT_EQ(first, 0xEB);

  CStEraseLogicalMedia eraseMedia;
  ASSERT_EQ(transport.SendCommand(eraseMedia), ST_OK);
  CStGetLogicalTable none(10);
  // Erasing the media also drops the table, so the player refuses this as it did when blank.
  EXPECT_EQ(transport.SendCommand(none), ST_ERR_SCSI_COMMAND);
  EXPECT_FALSE(world.emulated->State().allocated);

  CStAllocateLogicalMedia again(layout);
  ASSERT_EQ(transport.SendCommand(again), ST_OK);
  CStChipReset reset;
  ASSERT_EQ(transport.SendCommand(reset), ST_OK);
  EXPECT_EQ(world.plugged->Restarts(), 1);
  // The old handle belongs to the device that left.
  CStGetChipMajorRevId afterReset;
  EXPECT_EQ(transport.SendCommand(afterReset), ST_ERR_DEVICE_CONTROL);
  transport.Close();
  ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
  // The same command object is sent again after its failure, and no Open is needed first: finding
  // the player again is enough.
  ASSERT_EQ(transport.SendCommand(afterReset), ST_OK);
  EXPECT_TRUE(world.OthersUntouched());
}

INSTANTIATE_TEST_SUITE_P(Variants, RoundTrip, ::testing::Values(17, 16));

TEST(VolumeAndDisk, SectorsLockingAndThePartitionTable) {
  emu::PlayerState state;
  state.capacity = 64ull << 20;
  World world(state, true);
  CStScsi_Nt transport(&world.updater);
  ASSERT_EQ(transport.FindPlayerDrive(), ST_OK);
  ASSERT_EQ(transport.Open(), ST_OK);
  EXPECT_EQ(transport.LockVolume(0), ST_OK);
  EXPECT_EQ(transport.DismountVolume(), ST_OK);
  CStByteArray data(4096);
  for (std::uint32_t i = 0; i < 4096; ++i) data.SetAt(i, static_cast<std::uint8_t>(i));
  EXPECT_EQ(transport.WriteSectors(data, 8, 10, 512), ST_OK);
  CStByteArray back(4096);
  EXPECT_EQ(transport.ReadSectors(back, 8, 10, 512), ST_OK);
  EXPECT_TRUE(back.Equals(data));
  CStByteArray tooShort(100);
  // One sector needs 512 bytes and the array has 100, so both directions must be refused rather
  // than run past its end.
  EXPECT_EQ(transport.WriteSectors(tooShort, 1, 0, 512), ST_ERR_FIELD_RANGE);
  EXPECT_EQ(transport.ReadSectors(tooShort, 1, 0, 512), ST_ERR_FIELD_RANGE);
  EXPECT_EQ(transport.UnlockVolume(0), ST_OK);
  transport.Close();

  ASSERT_EQ(transport.OpenPhysicalDrive(), ST_OK);
  plat::DISK_GEOMETRY geometry{};
  ASSERT_EQ(transport.GetGeometry(geometry), ST_OK);
  ASSERT_EQ(transport.WritePartitionTable(geometry, 32), ST_OK);
  DriveLayoutBuffer layout{};
  ASSERT_EQ(transport.GetDriveLayout(layout), ST_OK);
  // The layout lists four entries even though one partition is in use; the unused ones have type
  // 0.
  EXPECT_EQ(layout.PartitionCount, 4u);
  EXPECT_EQ(layout.PartitionEntry[0].PartitionType, 6);
  EXPECT_EQ(layout.PartitionEntry[0].StartingOffset.QuadPart, 32 * 512);
  EXPECT_EQ(layout.PartitionEntry[0].HiddenSectors, 32u);
  EXPECT_EQ(layout.PartitionEntry[1].PartitionType, 0);
  // The partition ends with the disk's last whole cylinder and starts 32 sectors in, so its length
  // is all cylinders less 16384 bytes. The leading 1ull keeps the product in 64 bits.
  const std::uint64_t cylinderBytes = 1ull * geometry.TracksPerCylinder * geometry.SectorsPerTrack * 512;
  EXPECT_EQ(static_cast<std::uint64_t>(layout.PartitionEntry[0].PartitionLength.QuadPart),
            geometry.Cylinders.QuadPart * cylinderBytes - 32 * 512);
  transport.Close();

  // An outside tool reads the table from the player's data drive image.
  // Where sfdisk cannot run (under Wine), the check is deferred to Linux.
  OutsideCheck table = SfdiskJsonCheck(world.directory + "/data.img", {"\"start\": 32,", "\"type\": \"6\""});
  table.lacks = {"data.img2"};  // one partition only
  ExpectPasses(table, world.dir.Path().string());

  // The volume is now partition 1: its sector 0 is the disk's sector 32.
  ASSERT_EQ(transport.Open(), ST_OK);
  CStByteArray marker(512);
  marker.WriteBytes("VOLUME", 6, 0);
  ASSERT_EQ(transport.WriteSectors(marker, 1, 0, 512), ST_OK);
  std::uint8_t raw[6] = {};
  // Reads the emulated media directly at byte 16384, past the transport, to prove where the
  // volume's sector 0 really landed.
  ASSERT_EQ(world.emulated->ReadMedia(32 * 512, raw, 6), plat::ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 6), "VOLUME");
  EXPECT_TRUE(world.OthersUntouched());
}

}  // namespace
