// A whole restore at the device level on the simulated Windows 98 and Me
// machines: the formatter's Windows 9x branch writes the data drive at
// absolute sectors through READ(10)/WRITE(10), locks and unlocks it for
// formatting through VWIN32, and leaves exactly the layout the Windows XP
// path leaves, which the outside checkers accept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/st_sdisk.h"
#include "engine/st_usb_msc_dev.h"
#include "support/fat_check.h"
#include "support/player_check.h"
#include "support/recording_progress.h"
#include "support/world.h"

namespace {

using Call = plat::sim::SimVwin32::Call;

struct Restored {
  std::vector<std::int32_t> formatterMessages;  // from message 28 (the data drive) on
  std::vector<std::uint8_t> layout;             // every sector the format writes
  std::vector<Call> volumeCalls;                // VWIN32 from the volume lock to its unlock
  std::string checks;                           // what the outside checkers found wrong
  bool othersUntouched = false;
  std::uint64_t writtenThroughHandles = 0;
  int layoutChanges = 0;
};

emu::PlayerState Player(std::uint64_t capacity) {
  emu::PlayerState s;
  s.capacity = capacity;
  return s;
}

// Problems the outside checkers find with the data drive (empty: none).
std::string CheckDataDrive(World& world, const CStSDisk& layout) {
  const std::uint64_t sectors = world.emulated->MediaBytes() / 512;
  std::vector<std::uint64_t> used;
  const std::uint64_t end = layout.SectorsPerTrack() + layout.ReservedSectors() + 2ull * layout.SectorsPerFat() +
                            layout.GetRootDirSectors() + 64;
  for (std::uint64_t s = layout.SectorsPerTrack(); s < end && s < sectors; ++s) used.push_back(s);
  const std::string volume = world.dir.File("volume.img");
  if (!CutImage(volume, layout.SectorsPerTrack(), layout.VolumeSectors(), used, [&](std::uint64_t s, std::uint8_t* out) {
        return world.emulated->ReadMedia(s * 512, out, 512) == plat::ERROR_SUCCESS;
      }))
    return "the volume could not be cut out";
  OutsideCheck table =
      SfdiskJsonCheck(world.directory + "/data.img", {"\"start\": " + std::to_string(layout.SectorsPerTrack())});
  table.status = -1;
  OutsideCheck mdir = MdirCheck(volume, {"No files"});
  mdir.status = -1;
  std::string problems;
  for (const std::string& p : RunOutsideChecks({FsckCheck(volume), table, mdir}, world.dir.Path().string()))
    problems += p;
  return problems;
}

// Restores a player of that capacity on Windows `major.minor`; with
// tableReadFails the player's drive table cannot be read when it is opened.
Restored RestoreOn(plat::DWORD major, plat::DWORD minor, std::uint64_t capacity, bool tableReadFails = false) {
  Restored out;
  World world(Player(capacity));
  world.machine.SetVersion(major, minor);
  world.config.SetFirmwareFolder128(std::string(KIVO_FIRMWARE_DIR) + "/128");
  world.config.SetFirmwareFolder129(std::string(KIVO_FIRMWARE_DIR) + "/129");
  RecordingProgress progress;
  world.updater.SetProgress(&progress);
  if (tableReadFails) {
    emu::Faults faults;
    faults.failCommand = 0x05;
    faults.failTimes = 1;
    world.emulated->SetFaults(faults);
  }
  CStUsbMscDev device(&world.updater);
  const StStatus opened = device.Open();
  EXPECT_EQ(opened, tableReadFails ? ST_ERR_MEDIA_TABLE : ST_OK);
  if (opened != ST_OK && opened != ST_ERR_MEDIA_TABLE) return out;
  world.machine.Vwin32().ClearCalls();
  EXPECT_EQ(device.OpenAndLockVolume(), ST_OK);
  EXPECT_EQ(device.RewriteMedia(), ST_OK);
  EXPECT_EQ(device.UnlockAndCloseVolume(), ST_OK);
  out.volumeCalls = world.machine.Vwin32().Calls();
  EXPECT_EQ(device.ResetChip(), ST_OK);

  const std::vector<std::int32_t> types = progress.Types();
  bool data = false;
  for (std::int32_t t : types) {
    data = data || t == 28;
    if (data && t != 28 && t != 45 && t != 46) out.formatterMessages.push_back(t);
  }
  const std::uint64_t sectors = world.emulated->MediaBytes() / 512;
  CStSDisk layout(static_cast<std::uint32_t>(sectors), 512, false);
  // The hidden track, the reserved sectors, both FATs and the root folder,
  // and the sectors after the partition.
  const std::uint64_t end = layout.SectorsPerTrack() + layout.ReservedSectors() + 2ull * layout.SectorsPerFat() +
                            layout.GetRootDirSectors();
  std::vector<std::uint8_t> sector(512);
  for (std::uint64_t s = 0; s < sectors; ++s) {
    if (s == end) s = layout.UsedSectors();
    if (s >= sectors) break;
    EXPECT_EQ(world.emulated->ReadMedia(s * 512, sector.data(), 512), plat::ERROR_SUCCESS);
    out.layout.insert(out.layout.end(), sector.begin(), sector.end());
  }
  out.checks = CheckDataDrive(world, layout);
  out.othersUntouched = world.OthersUntouched();
  out.writtenThroughHandles = world.plugged->Disk()->Stats().bytesWritten;
  out.layoutChanges = world.plugged->Disk()->Stats().layoutChanges;
  return out;
}

std::vector<std::uint8_t> Minors(const std::vector<Call>& calls) {
  std::vector<std::uint8_t> minors;
  for (const Call& c : calls) minors.push_back(c.minor);
  return minors;
}

TEST(Restore9x, Windows98AndMeLayTheDataDriveOutAsWindowsXpDoes) {
  for (const std::uint64_t capacity : {64ull << 20, 24ull << 20}) {
    const Restored xp = RestoreOn(5, 1, capacity);
    ASSERT_FALSE(xp.layout.empty());
    EXPECT_EQ(xp.checks, "");
    // On Windows 9x the sectors after the partition (message 31) are cleared
    // last, at their absolute sector numbers, after the root folder (44).
    std::vector<std::int32_t> order = xp.formatterMessages;
    ASSERT_GE(order.size(), 4u);
    ASSERT_EQ(order[0], 30);
    ASSERT_EQ(order[1], 31);
    ASSERT_EQ(order[2], 31);
    ASSERT_EQ(order.back(), 44);
    order.erase(order.begin() + 2);
    order.push_back(31);
    for (const plat::DWORD minor : {10u, 90u}) {
      SCOPED_TRACE("capacity " + std::to_string(capacity) + ", Windows 4." + std::to_string(minor));
      const Restored win9x = RestoreOn(4, minor, capacity);
      EXPECT_EQ(win9x.formatterMessages, order);
      EXPECT_TRUE(win9x.layout == xp.layout) << "the data drive differs from the Windows XP one";
      EXPECT_EQ(win9x.checks, "");
      EXPECT_TRUE(win9x.othersUntouched);
      // Everything went as SCSI commands: no handle wrote, no layout was set.
      EXPECT_EQ(win9x.writtenThroughHandles, 0u);
      EXPECT_EQ(win9x.layoutChanges, 0);
      // The volume lock, the lock for formatting (permissions 4) and both
      // unlocks, on the player's letter, logical.
      EXPECT_EQ(Minors(win9x.volumeCalls), (std::vector<std::uint8_t>{0x4A, 0x4A, 0x6A, 0x6A}));
      ASSERT_EQ(win9x.volumeCalls.size(), 4u);
      EXPECT_EQ(win9x.volumeCalls[0].edx, 0u);
      EXPECT_EQ(win9x.volumeCalls[1].edx, 4u);
      for (const Call& c : win9x.volumeCalls) {
        EXPECT_EQ(c.drive, 5);
        EXPECT_FALSE(c.carry);
      }
    }
  }
}

TEST(Restore9x, APlayerWithoutItsTableIsLockedPhysicallyForFormatting) {
  const Restored r = RestoreOn(4, 10, 64ull << 20, true);
  EXPECT_EQ(Minors(r.volumeCalls), (std::vector<std::uint8_t>{0x4B, 0x4B, 0x6B, 0x6B}));
  ASSERT_EQ(r.volumeCalls.size(), 4u);
  EXPECT_EQ(r.volumeCalls[1].edx, 4u);
  EXPECT_EQ(r.checks, "");
  EXPECT_TRUE(r.othersUntouched);
}

// A family-128 player that names its family only in its property list is
// restored from the family-128 firmware on Windows 98 and Me, as on
// Windows XP: the family is read in the same order on every machine, and
// what the drives then hold is that family's firmware.
TEST(Restore9x, AFamilyNamedOnlyInThePropertyListPicksItsFirmware) {
  for (const plat::DWORD minor : {10u, 90u}) {
    SCOPED_TRACE("Windows 4." + std::to_string(minor));
    emu::PlayerState state = Player(64ull << 20);
    state.family = 128;
    state.familyInInquiry = false;
    World world(state);
    world.machine.SetVersion(4, minor);
    const std::string firmware = KIVO_FIRMWARE_DIR;
    world.config.SetFirmwareFolder128(firmware + "/128");
    world.config.SetFirmwareFolder129(firmware + "/129");
    CStUsbMscDev device(&world.updater);
    ASSERT_EQ(device.Open(), ST_OK);
    EXPECT_EQ(world.config.GetComponentFolder(), firmware + "/128");
    EXPECT_EQ(device.OpenAndLockVolume(), ST_OK);
    EXPECT_EQ(device.RewriteMedia(), ST_OK);
    EXPECT_EQ(device.UnlockAndCloseVolume(), ST_OK);
    // Every firmware drive holds the family-128 file.
    for (const emu::Drive& d : world.emulated->State().drives) {
      if (d.type != emu::Drive::kSystem || d.tag != 0x00) continue;
      std::vector<std::uint8_t> content;
      ASSERT_TRUE(world.emulated->ReadDrive(d.number, &content));
      const std::vector<std::uint8_t> image = ImageOf(firmware + "/128/stmpsys.sb");
      ASSERT_FALSE(image.empty());
      ASSERT_GE(content.size(), image.size());
      EXPECT_EQ(std::memcmp(content.data(), image.data(), image.size()), 0);
      const std::vector<std::uint8_t> other = ImageOf(firmware + "/129/stmpsys.sb");
      EXPECT_FALSE(other.size() <= content.size() && std::memcmp(content.data(), other.data(), other.size()) == 0);
    }
    EXPECT_TRUE(world.OthersUntouched());
  }
}

TEST(Restore9x, TheTransportFollowsThePlatformClass) {
  struct Case {
    plat::DWORD major, minor;
    bool aspiInstalled;
    StStatus expected;
  };
  const Case cases[] = {
      {4, 10, true, ST_OK},  {4, 90, true, ST_OK}, {4, 10, false, ST_ERR_ASPI_LOAD},
      {5, 1, true, ST_OK},   {6, 0, true, ST_ERR_PLATFORM},
  };
  for (const Case& c : cases) {
    World world;
    world.machine.SetVersion(c.major, c.minor);
    world.machine.SetAspiInstalled(c.aspiInstalled);
    world.config.SetFirmwareFolder129(std::string(KIVO_FIRMWARE_DIR) + "/129");
    CStUsbMscDev device(&world.updater);
    EXPECT_EQ(device.Open(), c.expected) << c.major << "." << c.minor;
    // A machine whose ASPI layer arrives later is served at the next open.
    if (c.expected == ST_ERR_ASPI_LOAD) {
      world.machine.SetAspiInstalled(true);
      EXPECT_EQ(device.Open(), ST_OK);
    }
    EXPECT_TRUE(world.OthersUntouched());
  }
}

}  // namespace
