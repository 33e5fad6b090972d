#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/st_drive.h"
#include "engine/st_fw_component.h"
#include "engine/st_sdisk.h"
#include "engine/st_usb_msc_dev.h"
#include "support/fat_check.h"
#include "support/recording_progress.h"
#include "support/world.h"
#include "transport/st_scsi_nt.h"
#include "support/temp_dir.h"

namespace {

// The default is 64 MiB: 64 << 20 = 67108864 bytes.
emu::PlayerState Player(std::uint64_t capacity = 64ull << 20) {
  emu::PlayerState s;
  s.capacity = capacity;
  return s;
}

class Restore : public ::testing::Test {
 protected:
  explicit Restore(emu::PlayerState state = Player(), bool factory = true) : world(state, factory) {
    world.config.SetFirmwareFolder128(std::string(KIVO_FIRMWARE_DIR) + "/128");
    world.config.SetFirmwareFolder129(std::string(KIVO_FIRMWARE_DIR) + "/129");
    world.updater.SetProgress(&progress);
  }
  // A firmware folder of our own, to damage.
  std::string CopyFirmware() {
    const std::string folder = world.dir.File("firmware");
    std::filesystem::copy(std::string(KIVO_FIRMWARE_DIR) + "/129", folder);
    world.config.SetFirmwareFolder129(folder);
    return folder;
  }
  std::size_t Count(std::uint8_t opcode, std::uint8_t sub) {
    std::size_t n = 0;
    for (const auto& [op, s] : world.emulated->History()) n += (op == opcode && s == sub) ? 1 : 0;
    return n;
  }
  // Every firmware drive holds its image, then 0xFF to the end of the drive.
  void ExpectFirmwareOnThePlayer(const std::string& folder) {
    const emu::PlayerState state = world.emulated->State();
    const std::map<std::uint8_t, std::string> files = {
        {0x50, "bootmanager.sb"}, {0x01, "usbmsc.sb"},    {0x11, "usbmsc.sb"}, {0x00, "stmpsys.sb"},
        {0x10, "stmpsys.sb"},     {0x02, "resource.bin"}, {0x12, "resource.bin"}, {0x03, "extra.bin"},
        {0x13, "extra.bin"}};
    int checked = 0;
    for (const emu::Drive& d : state.drives) {
      if (d.type != 1) continue;
      std::string file = ReadWholeFile(std::filesystem::path(folder) / files.at(d.tag));
      const std::size_t marker = file.find("\x1ASTMP");
      const std::string image = marker == std::string::npos ? file : file.substr(marker + 5);
      std::vector<std::uint8_t> content;
      ASSERT_TRUE(world.emulated->ReadDrive(d.number, &content));
      ASSERT_GE(content.size(), image.size());
      if (!image.empty()) {
        EXPECT_EQ(std::memcmp(content.data(), image.data(), image.size()), 0) << files.at(d.tag);
      }
      for (std::size_t i = image.size(); i < content.size(); ++i) {
        ASSERT_EQ(content[i], 0xFF) << files.at(d.tag) << " at " << i;
      }
      const bool identity = d.tag == 0x03 || d.tag == 0x13;  // extra.bin carries no header
      EXPECT_EQ(emu::VersionText(d.product), identity ? "0.0.0" : "0.0.19");
      EXPECT_EQ(emu::VersionText(d.component), d.tag == 0x50 ? "2.520.100" : (d.tag == 0x03 || d.tag == 0x13) ? "0.0.0" : "115.3.0");
      ++checked;
    }
    EXPECT_EQ(checked, 9);
  }
  // The data drive passes the outside checkers.
  void ExpectDataDriveFormatted() {
    const std::string image = world.directory + "/data.img";
    const std::uint64_t sectors = world.emulated->MediaBytes() / 512;
    CStSDisk layout(static_cast<std::uint32_t>(sectors), 512, false);
    std::vector<std::uint64_t> used;
    // Only the formatted area holds data; the rest of the image is a hole.
    const std::uint64_t end = layout.SectorsPerTrack() + layout.ReservedSectors() + 2ull * layout.SectorsPerFat() +
                              layout.GetRootDirSectors() + 64;
    for (std::uint64_t s = layout.SectorsPerTrack(); s < end && s < sectors; ++s) used.push_back(s);
    const std::string volume = world.dir.File("volume.img");
    ASSERT_TRUE(CutImage(volume, layout.SectorsPerTrack(), layout.VolumeSectors(), used,
                         [&](std::uint64_t s, std::uint8_t* out) {
                           return world.emulated->ReadMedia(s * 512, out, 512) == plat::ERROR_SUCCESS;
                         }));
    OutsideCheck mdir = MdirCheck(volume, {"No files"});
    mdir.status = -1;
    const std::vector<std::string> problems = RunOutsideChecks(
        {FsckCheck(volume), SfdiskJsonCheck(image, {"\"start\": " + std::to_string(layout.SectorsPerTrack())}), mdir},
        world.dir.Path().string());
    for (const std::string& p : problems) EXPECT_EQ(p, "");
  }

  // The order of these three matters. The device takes the address of the world's updater, so the
  // world must be built first, and since members are destroyed in reverse, the device goes before
  // the updater and the recorder goes last.
  RecordingProgress progress;
  World world;
  CStUsbMscDev device{&world.updater};
};

TEST_F(Restore, OpenIdentifiesTheFactoryPlayer) {
  ASSERT_EQ(device.Open(), ST_OK);
  EXPECT_EQ(device.GetDriveLetter(), L'E');
  EXPECT_EQ(device.GetChipRevision(), 3);
  EXPECT_FALSE(device.IsBlankMedia());
  EXPECT_EQ(device.GetLogicalTable().count, 10);
  EXPECT_EQ(world.config.GetComponentFolder(), std::string(KIVO_FIRMWARE_DIR) + "/129");
  EXPECT_EQ(device.DeviceProductVersion().GetRevision(), 19);
  EXPECT_EQ(device.FileProductVersion().GetRevision(), 19);
  CStVersionInfo* v = nullptr;
  device.DeviceComponentVersions()->GetAt(0, v);
  EXPECT_EQ(v->GetMajor(), 2);  // the boot manager, 2.520.100
  EXPECT_EQ(device.GetStepCount(CStUsbMscDev::kStepsMediaPhase), 39);
  EXPECT_EQ(device.GetStepCount(CStUsbMscDev::kStepsFirmwareDrives), 24);
  EXPECT_EQ(device.GetStepCount(7), 0);
  EXPECT_TRUE(progress.messages.empty());  // opening reports nothing
  EXPECT_TRUE(world.OthersUntouched());
}

TEST_F(Restore, LockAndUnlockTheVolume) {
  ASSERT_EQ(device.Open(), ST_OK);
  ASSERT_EQ(device.OpenAndLockVolume(), ST_OK);
  ASSERT_EQ(device.UnlockAndCloseVolume(), ST_OK);
  // Locking reports 2 and 3, unlocking 45 and 46. Message 45 goes out before the attempt and 46
  // after it has worked, which is why a failed unlock leaves 45 alone.
  EXPECT_EQ(progress.Types(), (std::vector<std::int32_t>{2, 3, 45, 46}));
  EXPECT_EQ(device.GetTransport()->GetHandle(), plat::INVALID_HANDLE_VALUE);
}

TEST_F(Restore, TheAllocationRequest) {
  ASSERT_EQ(device.Open(), ST_OK);
  LogicalDriveTable request{};
  ASSERT_EQ(device.BuildAllocationRequest(request), ST_OK);
  ASSERT_EQ(request.count, 10);
  // This is the order in which the drives are requested: the boot manager, then the data drive,
  // then the remaining firmware drives in pairs that share a file.
  const std::uint8_t tags[10] = {0x50, 0x0A, 0x01, 0x11, 0x00, 0x10, 0x02, 0x12, 0x03, 0x13};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(request.entries[i].tag, tags[i]) << i;
    EXPECT_EQ(request.entries[i].type, i == 1 ? 0 : 1) << i;
  }
  EXPECT_EQ(std::uint64_t{request.entries[1].size}, 0u);  // the data drive asks for nothing
  // The boot manager's request is its file less the 67 header bytes, plus 2560: 20008 - 67 + 2560
  // = 22501 bytes.
  EXPECT_EQ(std::uint64_t{request.entries[0].size}, 20008u - 67 + 2560);
}

TEST_F(Restore, AWholeRewriteInTheOrderTheDeviceDoesIt) {
  ASSERT_EQ(device.Open(), ST_OK);
  ASSERT_EQ(device.OpenAndLockVolume(), ST_OK);
  ASSERT_EQ(device.RewriteMedia(), ST_OK);
  const std::vector<std::int32_t> expected = {
      2, 3, 4, 8, 19, 9, 20, 10, 21, 11, 22, 12, 23, 13, 24, 14, 25, 15, 26, 18, 5, 28,
      // the formatter, FAT32 on this data drive: MBR, hidden track, sectors after the partition,
      // boot sector, FSInfo, third sector, three zero sectors, the backups, the rest of the
      // reserved sectors, both FATs, the root directory
      30, 31, 31, 29, 32, 32, 32, 31, 32, 32, 32, 31, 34, 35, 44};
  const std::vector<std::int32_t> types = progress.Types();
  ASSERT_EQ(types.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(types[i], expected[i]) << "message " << i;
  EXPECT_EQ(progress.messages[2].second, 4);   // message 4 carries 4
  EXPECT_EQ(progress.messages[3].second, 1);   // the per-drive erase messages carry 1
  std::int32_t total = 0;
  for (const auto& [type, argument] : progress.messages) {
    if (type >= 18 && type <= 27) total += argument;
  }
  const auto five = std::find_if(progress.messages.begin(), progress.messages.end(),
                                 [](const auto& m) { return m.first == 5; });
  EXPECT_EQ(five->second, total);  // message 5: every write command of the firmware drives
  EXPECT_GT(progress.pumps.load(), 50);
  ASSERT_EQ(device.ResetChip(), ST_OK);
  EXPECT_EQ(world.plugged->Restarts(), 1);
  // The player restarted: the volume it had is gone, and unlocking it fails
  // clearly (the restore does not look at this result), at once: a device
  // that has left answers no later attempt either, so none is waited for.
  progress.messages.clear();
  const auto beforeUnlock = world.machine.Time().NowMs();
  EXPECT_EQ(device.UnlockAndCloseVolume(), ST_ERR_VOLUME_UNLOCK);
  EXPECT_EQ(world.machine.Time().NowMs() - beforeUnlock, 0u);
  EXPECT_EQ(progress.Types(), std::vector<std::int32_t>{45});
  ExpectFirmwareOnThePlayer(std::string(KIVO_FIRMWARE_DIR) + "/129");
  ExpectDataDriveFormatted();
  EXPECT_TRUE(world.OthersUntouched());
}

TEST_F(Restore, ADamagedPlayerIsRestored) {
  // Garbage in a firmware drive, over the data drive's first sectors, and a
  // stale version on the player drive.
  const std::vector<std::uint8_t> garbage(8192, 0xA7);
  // 8192 bytes cover the first 16 sectors of the media, the partition table among them.
  ASSERT_EQ(world.emulated->WriteMedia(0, garbage.data(), 8192), plat::ERROR_SUCCESS);
  {
    // Opening for both input and output keeps the file's length and replaces just its first 4096
    // bytes; output alone would truncate it. The enclosing block closes the stream, so the bytes
    // are in the file before Open reads the drive.
    std::fstream drive(world.directory + "/drive-04.bin", std::ios::in | std::ios::out | std::ios::binary);
    drive.write(reinterpret_cast<const char*>(garbage.data()), 4096);
  }
  ASSERT_EQ(device.Open(), ST_OK);
  ASSERT_EQ(device.OpenAndLockVolume(), ST_OK);
  ASSERT_EQ(device.RewriteMedia(), ST_OK);
  ASSERT_EQ(device.ResetChip(), ST_OK);
  ExpectFirmwareOnThePlayer(std::string(KIVO_FIRMWARE_DIR) + "/129");
  ExpectDataDriveFormatted();
}

class BlankRestore : public Restore {
 protected:
  BlankRestore() : Restore(Player(), false) {}
};

TEST_F(BlankRestore, AnErasedPlayerIsRestoredWithThePhysicalFlag) {
  // The error does not end the restore: Open notes the blank media, and the lock and rewrite below
  // still succeed on the same device object.
  EXPECT_EQ(device.Open(), ST_ERR_MEDIA_TABLE);
  EXPECT_TRUE(device.IsBlankMedia());
  EXPECT_EQ(Count(0xC4, 0x12), 0u);  // no versions asked of a blank player
  ASSERT_EQ(device.OpenAndLockVolume(), ST_OK);
  ASSERT_EQ(device.RewriteMedia(), ST_OK);
  ASSERT_EQ(device.ResetChip(), ST_OK);
  ExpectFirmwareOnThePlayer(std::string(KIVO_FIRMWARE_DIR) + "/129");
  ExpectDataDriveFormatted();
}

TEST_F(Restore, FamilyOneTwentyEightReadsItsOwnFolder) {
  world.emulated->SetFaults({});
  emu::PlayerState state = world.emulated->State();
  ASSERT_TRUE(state.familyInInquiry);
  World other(Player(), true);
  other.config.SetFirmwareFolder128(std::string(KIVO_FIRMWARE_DIR) + "/128");
  other.config.SetFirmwareFolder129("/nonexistent");
  emu::PlayerState s128 = Player();
  s128.family = 128;
  World world128(s128, true, L'H');
  world128.config.SetFirmwareFolder128(std::string(KIVO_FIRMWARE_DIR) + "/128");
  // The folder of the other family does not exist, so an Open that read from it could not return
  // ST_OK.
  world128.config.SetFirmwareFolder129("/nonexistent");
  CStUsbMscDev device128(&world128.updater);
  EXPECT_EQ(device128.Open(), ST_OK);
  EXPECT_EQ(world128.config.GetComponentFolder(), std::string(KIVO_FIRMWARE_DIR) + "/128");
  // The component's size leaves out the header: 268936 - 67 = 268869 bytes.
  EXPECT_EQ(device128.SystemDrive(1)->GetComponent()->GetSize(), 268936u - 67);
}

TEST_F(Restore, AnAllocationFailingTwiceGivesThreeAttempts) {
  emu::Faults faults;
  faults.failCommand = 0x06;
  // Two failures and then a success make three attempts. Open and the lock use up neither failure,
  // so both are left for RewriteMedia.
  faults.failTimes = 2;
  world.emulated->SetFaults(faults);
  ASSERT_EQ(device.Open(), ST_OK);
  ASSERT_EQ(device.OpenAndLockVolume(), ST_OK);
  // Cleared after the lock, so the counts and the first message below belong to RewriteMedia
  // alone.
  world.emulated->ClearHistory();
  progress.messages.clear();
  ASSERT_EQ(device.RewriteMedia(), ST_OK);
  const auto types = progress.Types();
  // Every attempt starts over with message 4 and a media erase (0x07) before the allocation
  // (0x06), hence three of each.
  EXPECT_EQ(std::count(types.begin(), types.end(), 4), 3);
  EXPECT_EQ(types[0], 4);
  EXPECT_EQ(Count(0xC5, 0x07), 3u);  // a new media erase each time
  EXPECT_EQ(Count(0xC5, 0x06), 3u);
}

TEST_F(Restore, AnAllocationFailingElevenTimesEndsWithTheLastFailure) {
  emu::Faults faults;
  faults.failCommand = 0x06;
  faults.failCode = 0x0301;
  world.emulated->SetFaults(faults);
  ASSERT_EQ(device.Open(), ST_OK);
  ASSERT_EQ(device.OpenAndLockVolume(), ST_OK);
  progress.messages.clear();
  EXPECT_EQ(device.RewriteMedia(), ST_ERR_SCSI_COMMAND);
  const auto types = progress.Types();
  // The first attempt and ten retries. The limit ends the loop here, since the fault outlasts them
  // all, and the last failure becomes the result.
  EXPECT_EQ(std::count(types.begin(), types.end(), 4), 11);
  EXPECT_EQ(Count(0xC5, 0x06), 11u);
  EXPECT_EQ(world.updater.GetErrorObject()->GetText(), ExpandTexts(world.resource, L"[text 253]"));  // device error 0x0301
  EXPECT_EQ(std::count(types.begin(), types.end(), 28), 0);  // the data drive is not touched
}

TEST_F(Restore, AMediaEraseFailureEndsAtOnce) {
  emu::Faults faults;
  faults.failCommand = 0x07;
  world.emulated->SetFaults(faults);
  ASSERT_EQ(device.Open(), ST_OK);
  ASSERT_EQ(device.OpenAndLockVolume(), ST_OK);
  progress.messages.clear();
  EXPECT_EQ(device.RewriteMedia(), ST_ERR_SCSI_COMMAND);
  // Only a failed allocation is retried. A failed erase returns after one message 4, before any
  // allocation is sent.
  EXPECT_EQ(progress.Types(), std::vector<std::int32_t>{4});
  EXPECT_EQ(Count(0xC5, 0x06), 0u);
}

TEST_F(Restore, ADifferingReadBackFailsWithVerify) {
  ASSERT_EQ(device.Open(), ST_OK);
  ASSERT_EQ(device.OpenAndLockVolume(), ST_OK);
  // The fault is set after Open and the lock, so these read true data and only the rewrite meets
  // the altered bytes.
  emu::Faults faults;
  faults.corruptReadBack = true;
  world.emulated->SetFaults(faults);
  EXPECT_EQ(device.RewriteMedia(), ST_ERR_VERIFY);
  const auto types = progress.Types();
  EXPECT_EQ(std::count(types.begin(), types.end(), 28), 0);  // it stops before the data drive
}

TEST_F(Restore, DamagedFirmwareFailsOpenAndNamesTheDrive) {
  struct Case {
    const char* what;
    const char* file;
    std::string content;
    StStatus status;
    std::uint8_t index;  // the first drive whose component fails
  };
  // A missing file fails to open; the other three open but yield no image, which is a read error.
  // Where a file serves two drives, the lower number is expected: 2 for usbmsc.sb, 4 for
  // stmpsys.sb and 6 for resource.bin.
  const Case cases[] = {
      {"missing", "stmpsys.sb", "", ST_ERR_FILE_OPEN, 4},
      {"empty", "usbmsc.sb", "", ST_ERR_FILE_READ, 2},
      {"header only", "resource.bin", "Product Version: 000.000.019\r\nComponent Version: 115.003.000\r\n",
       ST_ERR_FILE_READ, 6},
      {"no marker", "bootmanager.sb",
       "Product Version: 000.000.019\r\nComponent Version: 002.520.100\r\n" + std::string(4000, 'x'),
       ST_ERR_FILE_READ, 1},
  };
  for (const Case& c : cases) {
    const std::string folder = CopyFirmware();
    if (std::string(c.what) == "missing") {
      std::filesystem::remove(std::filesystem::path(folder) / c.file);
    } else {
      world.dir.Write(std::string("firmware/") + c.file, c.content);
    }
    EXPECT_EQ(device.Open(), c.status) << c.what;
    EXPECT_EQ(world.updater.GetErrorObject()->GetName(), "CStFwComponent") << c.what;
    EXPECT_EQ(world.updater.GetErrorObject()->GetValue(), c.index) << c.what;
    // Removed after each case, so the next copy starts from whole files and does not run into
    // existing ones.
    std::filesystem::remove_all(folder);
  }
}

// The images are read once for all the opens of a process while their files
// stay as they are; the identity block, rewritten in place before every
// restore, is read anew, and each restore writes the one it finds.
TEST_F(Restore, EveryImageIsReadOnceAndTheIdentityBlockAnewForEachRestore) {
  // Files made just now count as settled; the rewrite below stamps another
  // time, which every file system shows.
  CStFwImageCache& cache = CStFwImageCache::Process();
  // The cache belongs to the process, so the changed settle time would reach later tests. The
  // destructor puts it back even when an ASSERT leaves the test early.
  struct Settled {
    Settled() { CStFwImageCache::Process().SetSettleTime({}, {}); }
    ~Settled() {
      CStFwImageCache::Process().ResetSettleTime();
    }
  } settled;
  const std::string folder = CopyFirmware();
  const std::vector<std::string> files = {"bootmanager.sb", "usbmsc.sb", "stmpsys.sb", "resource.bin", "extra.bin"};
  // Seeds 1 and 2 differ in every byte; the first is 101 for one and 202 for the other.
  // Neighbouring bytes differ by 13 or 14 modulo 256, so the image marker cannot occur and the
  // whole block counts as the image.
  auto identityBlock = [](unsigned seed) {
    std::string block(65536, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 13 + seed * 101 + i / 509) & 0xFF);
    return block;
  };
  world.dir.Write("firmware/extra.bin", identityBlock(1));
  const std::string extra = folder + "/extra.bin";
  std::filesystem::last_write_time(extra, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  std::map<std::string, std::uint64_t> before;
  // Other tests may have read through the same cache, so only the difference from these counts is
  // checked.
  for (const std::string& f : files) before[f] = cache.Reads(folder + "/" + f);
  for (unsigned restore = 0; restore < 2; ++restore) {
    if (restore == 1) world.dir.Write("firmware/extra.bin", identityBlock(2));  // the next player's identity
    ASSERT_EQ(device.Open(), ST_OK) << restore;  // the scan
    ASSERT_EQ(device.Open(), ST_OK) << restore;  // the restore's own open
    ASSERT_EQ(device.OpenAndLockVolume(), ST_OK) << restore;
    ASSERT_EQ(device.RewriteMedia(), ST_OK) << restore;
    ExpectFirmwareOnThePlayer(folder);
    ASSERT_EQ(device.ResetChip(), ST_OK) << restore;
    device.UnlockAndCloseVolume();  // the restarted player has no volume left to unlock
  }
  for (const std::string& f : files) {
    // Two rounds of two opens make four opens in all. The unchanged images are read once, and
    // extra.bin once for each of its two contents.
    EXPECT_EQ(cache.Reads(folder + "/" + f) - before[f], f == "extra.bin" ? 2u : 1u) << f;
  }
}

}  // namespace

// The bytes a rewrite moves (every firmware drive and the format, written
// and read back) are planned once the drives are allocated, before the first
// sector is written, from the table the allocation gave; the formatter's own
// measure of the data drive agrees, and a run that ends moves exactly that.
// A failed attempt keeps what it moved: the next attempt's plan adds to it.
TEST(RewritePlan, TheBytesArePlannedBeforeTheFirstSectorAndMovedExactly) {
  struct Case {
    const char* what;
    bool factory;
    std::uint64_t capacity;
    const char* fault;  // a rule that fails the first attempt, or none
  };
  const Case cases[] = {
      {"factory state, FAT32", true, 64ull << 20, nullptr},
      {"factory state, FAT16", true, 16ull << 20, nullptr},
      {"blank media", false, 64ull << 20, nullptr},
      {"a sector write failing once", true, 64ull << 20, "sub-command 0x23 after 20 fail once"},
      {"a read-back failing once", true, 64ull << 20, "sub-command 0x13 after 5 fail once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world(Player(c.capacity), c.factory);
    world.config.SetFirmwareFolder128(std::string(KIVO_FIRMWARE_DIR) + "/128");
    world.config.SetFirmwareFolder129(std::string(KIVO_FIRMWARE_DIR) + "/129");
    RecordingProgress progress;
    world.updater.SetProgress(&progress);
    CStUsbMscDev device(&world.updater);
    device.Open();
    ASSERT_EQ(device.OpenAndLockVolume(), ST_OK);
    if (c.fault != nullptr) {
      emu::Faults faults;
      faults.rules.emplace_back();
      std::string error;
      ASSERT_TRUE(emu::FaultRule::FromText(c.fault, &faults.rules.back(), &error)) << error;
      world.emulated->SetFaults(faults);
    }
    ASSERT_EQ(device.RewriteMedia(), ST_OK);
    // One plan per attempt, and the formatter's.
    const std::size_t attempts = c.fault != nullptr ? 2 : 1;
    ASSERT_EQ(progress.plans.size(), attempts + 1);
    EXPECT_EQ(progress.plans[0].first, 0u) << "planned before the first byte";
    const std::uint64_t moved = progress.moved;
    ASSERT_GT(moved, 0u);
    // The last attempt's plan and the formatter's both add up to what moved.
    for (std::size_t i = attempts - 1; i < progress.plans.size(); ++i)
      EXPECT_EQ(progress.plans[i].first + progress.plans[i].second, moved) << "plan " << i;
    if (c.fault != nullptr) {
      EXPECT_GT(progress.plans[1].first, 0u) << "the failed attempt moved bytes";
      EXPECT_GT(progress.plans[0].second, progress.plans[1].first) << "it failed before its plan's end";
    }
  }
}
