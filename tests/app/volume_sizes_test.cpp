// Players of every size, restored on an emulated player from the Restore
// command on and judged by tools nobody here wrote: fsck.fat, sfdisk and
// mtools. The data drives are sparse files; checking one copies only what
// the restore wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/st_sdisk.h"
#include "platform/os/os_file.h"
#include "support/player_check.h"
#include "support/session_world.h"
#include "updater/restore_session.h"

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

class ForcedFat16 : public CStBaseToCmdLineProcessor {
 public:
  bool IsFat16Forced() const override { return true; }
};

// The bytes a restore gives the system drives: the flash a player needs
// beyond its data drive (with the chip's reserve). Measured once by a
// restore, since it follows from the firmware files.
std::uint64_t SystemBytes() {
  static const std::uint64_t bytes = [] {
    SessionWorld s({}, true);
    s.session->Start();
    if (s.session->OnRestore() != ST_OK) return std::uint64_t{0};
    std::uint64_t sum = 0;
    for (const emu::Drive& d : s.world.emulated->State().drives) {
      if (d.type == 1) sum += d.size;
    }
    return sum;
  }();
  return bytes;
}

// A player whose restore leaves a data drive of exactly dataBytes.
emu::PlayerState WithDataDrive(std::uint64_t dataBytes) {
  emu::PlayerState state;
  state.capacity = dataBytes + SystemBytes() + emu::kChipReserve;
  return state;
}

struct SizeRow {
  const char* what;
  std::uint64_t dataBytes;
  bool fat16;
  int fatBits;                // as fsck.fat reads the volume
  const char* partitionType;  // as sfdisk prints it
};

void RestoreAndCheck(const SizeRow& row) {
  SCOPED_TRACE(row.what);
  ASSERT_NE(SystemBytes(), 0u) << "the measuring restore failed";
  SessionWorld s(WithDataDrive(row.dataBytes), true);
  ForcedFat16 forced;
  if (row.fat16) s.world.updater.SetCmdLineProcessor(&forced);
  s.session->Start();
  ASSERT_TRUE(s.session->RestoreEnabled());
  ASSERT_EQ(s.session->OnRestore(), ST_OK);
  EXPECT_EQ(s.view.mains.back(), s.Text(CRestoreSession::kRestored));

  std::uint64_t dataBytes = 0;
  for (const emu::Drive& d : s.world.emulated->State().drives) {
    if (d.type == 0) dataBytes = d.size;
  }
  ASSERT_EQ(dataBytes, row.dataBytes);
  const std::uint64_t sectors = dataBytes / 512;
  const std::string disk = s.world.directory + "/data.img";
  // Still sparse: the restore wrote megabytes, not the drive.
  plat::os::FileInfo info;
  ASSERT_EQ(plat::os::Stat(disk, &info), 0u);
  EXPECT_LT(info.allocated, 64 * kMiB);

  // Firmware drives, fsck.fat on the volume, the label through mtools.
  const std::string scratch = s.world.dir.Path().string();
  ExpectRestoredPlayer(*s.world.emulated, s.firmware + "/129", scratch);
  const std::string volume = scratch + "/volume.img";

  // The FAT type as a driver tells it, by its cluster count.
  OutsideCheck verbose;
  verbose.what = "fsck.fat -n -v of the volume";
  verbose.program = {{"fsck.fat", "-n", "-v", volume}, {}};
  verbose.files = {volume};
  verbose.status = -1;
  verbose.contains = {std::to_string(row.fatBits) + " bit entries"};
  verbose.numbers = {{R"(^\s*(\d+) data clusters)", row.fatBits == 32 ? 65525u : 4085u,
                      row.fatBits == 32 ? UINT64_MAX : 65524u}};

  // One partition of the expected type, from the hidden track to within a
  // track of the drive's end.
  CStSDisk layout(sectors, 512, row.fat16);
  ASSERT_EQ(layout.GetStatus(), ST_OK);
  const std::uint64_t start = layout.SectorsPerTrack(), size = layout.VolumeSectors();
  OutsideCheck table = SfdiskJsonCheck(disk, {std::string("\"type\": \"") + row.partitionType + "\"",
                                               "\"start\": " + std::to_string(start) + ",",
                                               "\"size\": " + std::to_string(size) + ","});
  table.lacks = {"data.img2"};
  EXPECT_LE(start + size, sectors);
  EXPECT_LT(sectors - (start + size), start) << "more than a track of the drive left out";
  OutsideCheck verify;
  verify.what = "sfdisk -V of the player's disk";
  verify.program = {{"sfdisk", "-V", disk}, {}};
  verify.tables = {disk};

  // mtools reads the volume: no files, the whole data area free.
  for (const std::string& problems :
       RunOutsideChecks({verbose, table, verify, MdirCheck(volume, {"No files"})}, scratch))
    EXPECT_EQ(problems, "");
  EXPECT_TRUE(s.world.OthersUntouched());
}

// The sizes players are sold in, and the sizes where today's layout used to
// break: around 4 GiB, where a 32-bit byte count wraps, and from 8 GiB,
// beyond the geometry search.
TEST(VolumeSizes, EveryDataDriveSizeRestoresToAVolumeTheCheckersAccept) {
  const SizeRow rows[] = {
      {"16 MiB", 16 * kMiB, false, 16, "6"},    {"32 MiB", 32 * kMiB, false, 16, "6"},
      {"64 MiB", 64 * kMiB, false, 32, "b"},    {"512 MiB", 512 * kMiB, false, 32, "b"},
      {"2 GiB", 2 * kGiB, false, 32, "b"},      {"4095 MiB", 4095 * kMiB, false, 32, "b"},
      {"4 GiB", 4 * kGiB, false, 32, "b"},      {"4100 MiB", 4100 * kMiB, false, 32, "b"},
      {"4116 MiB", 4116 * kMiB, false, 32, "b"}, {"4200 MiB", 4200 * kMiB, false, 32, "b"},
      {"8 GiB", 8 * kGiB, false, 32, "c"},      {"16 GiB", 16 * kGiB, false, 32, "c"},
      {"32 GiB", 32 * kGiB, false, 32, "c"},    {"64 GiB", 64 * kGiB, false, 32, "c"},
      {"128 GiB", 128 * kGiB, false, 32, "c"},
  };
  for (const SizeRow& row : rows) {
    RestoreAndCheck(row);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The FAT16 option: FAT16 on every drive up to 2 GiB.
TEST(VolumeSizes, TheFat16OptionUpToTwoGiB) {
  const SizeRow rows[] = {
      {"16 MiB, FAT16", 16 * kMiB, true, 16, "6"},
      {"64 MiB, FAT16", 64 * kMiB, true, 16, "6"},
      {"512 MiB, FAT16", 512 * kMiB, true, 16, "6"},
      {"2 GiB, FAT16", 2 * kGiB, true, 16, "6"},
  };
  for (const SizeRow& row : rows) {
    RestoreAndCheck(row);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Above 2 GiB the FAT16 option is refused: the restore never reports
// success, and the layout says so for the drive size alone.
TEST(VolumeSizes, TheFat16OptionAboveTwoGiBIsRefused) {
  for (const std::uint64_t bytes : {2 * kGiB + 512, 4 * kGiB, 32 * kGiB}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    EXPECT_EQ(CStSDisk(bytes / 512, 512, true).GetStatus(), ST_ERR_FAT_TYPE);
    EXPECT_EQ(CStSDisk(bytes / 512, 512, false).GetStatus(), ST_OK);
    SessionWorld s(WithDataDrive(bytes), true);
    ForcedFat16 forced;
    s.world.updater.SetCmdLineProcessor(&forced);
    s.session->Start();
    ASSERT_TRUE(s.session->RestoreEnabled());
    EXPECT_EQ(s.session->OnRestore(), ST_ERR_FAT_TYPE);
    ASSERT_FALSE(s.view.mains.empty());
    EXPECT_NE(s.view.mains.back(), s.Text(CRestoreSession::kRestored));
    EXPECT_TRUE(s.world.OthersUntouched());
  }
}

}  // namespace
