#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/st_drive.h"
#include "engine/st_formatter.h"
#include "engine/st_sdisk.h"
#include "platform/sim/plain_disk.h"
#include "platform/sim/sim_disk.h"
#include "platform/sim/simulated_machine.h"
#include "support/fat_check.h"
#include "support/temp_dir.h"
#include "transport/st_scsi_nt.h"
#include "updater/st_updater.h"

namespace {

// A blank data drive of exactly N sectors that answers as the player does to
// INQUIRY (the formatter finds the player's disk by it).
class BlankDataDrive {
 public:
  // The drive must be attached to the machine and the transport must know its letter before
  // anything is opened. The member installed_ takes a reference to machine and therefore has to be
  // declared after it.
  explicit BlankDataDrive(std::uint64_t sectors) : installed_(machine) {
    target = std::make_shared<plat::sim::PlainDisk>("Orvex", "Kivo", sectors * 512);
    plat::sim::DiskIdentity id{"Orvex", "Kivo", "1.05", "KT01", true, "usbstor"};
    disk = std::make_shared<plat::sim::SimDisk>(id, target);
    machine.AddDisk(disk, L'E');
    transport.SetLetter(L'E');
    drive.Bind(&transport, &updater, nullptr);
  }

  // As the mass-storage device leaves it before formatting: volume open and locked.
  StStatus Format(const std::uint8_t* label = nullptr, std::uint32_t length = 0) {
    // The first failure is returned as it is and no formatter is built, so a test that expects a
    // status from the formatter would also notice a failed open or lock. With the default
    // arguments the volume gets no label.
    StStatus s = transport.Open();
    if (s == ST_OK) s = transport.LockVolume(0);
    if (s != ST_OK) return s;
    CStFormatter formatter(&updater, &drive, &transport);
    return formatter.Format(0, label, length);
  }

  // The partition as an image file for the outside checkers.
  std::string CutPartition(const TempDir& dir, std::uint64_t start, std::uint64_t count) {
    // Start and count are in sectors of 512 bytes. The list of written sectors goes along with a
    // reader that returns false when the media cannot be read.
    const std::string path = dir.File("volume.img");
    CutImage(path, start, count, target->WrittenSectors(), [&](std::uint64_t s, std::uint8_t* out) {
      return target->ReadMedia(s * 512, out, 512) == plat::ERROR_SUCCESS;
    });
    return path;
  }
  std::string WholeDisk(const TempDir& dir, std::uint64_t sectors) {
    // Starts at sector 0, unlike CutPartition, because the partition table lies there and sfdisk
    // needs it.
    const std::string path = dir.File("disk.img");
    CutImage(path, 0, sectors, target->WrittenSectors(), [&](std::uint64_t s, std::uint8_t* out) {
      return target->ReadMedia(s * 512, out, 512) == plat::ERROR_SUCCESS;
    });
    return path;
  }

  plat::sim::SimulatedMachine machine;
  std::shared_ptr<plat::sim::PlainDisk> target;
  std::shared_ptr<plat::sim::SimDisk> disk;
  CStConfigInfo config;
  CStUpdater updater{&config};
  // Derives from the real transport just to reach its drive letter, which a test sets directly;
  // all other behaviour is inherited.
  struct Transport : CStScsi_Nt {
    using CStScsi_Nt::CStScsi_Nt;
    void SetLetter(wchar_t letter) { driveLetter_ = letter; }
  } transport{&updater};
  CStDataDrive drive;

 private:
  plat::ScopedMachine installed_;
};

// One row of the size table. The fatType values follow CStSDisk: 0 goes with partition type 1
// (FAT12), 1 with type 6 (FAT16) and 2 with b or c (FAT32).
struct SizeCase {
  const char* what;
  std::uint64_t sectors;
  bool forceFat16;
  std::int16_t fatType;
  const char* partitionType;  // as sfdisk prints it
};

// Answers yes to the one question about FAT16. It is handed to the updater by address, so it has
// to be alive while the formatter runs.
class ForcedFat16 : public CStBaseToCmdLineProcessor {
 public:
  bool IsFat16Forced() const override { return true; }
};

// Every size the issue names, checked by tools nobody here wrote.
TEST(Formatter, OutsideToolsAcceptEveryVolume) {
  const SizeCase cases[] = {
      {"4 MiB", 8192, false, 0, "1"},
      {"16 MiB", 32768, false, 1, "6"},
      {"32 MiB", 65536, false, 1, "6"},
      {"64 MiB", 131072, false, 2, "b"},
      {"512 MiB", 1048576, false, 2, "b"},
      {"512 MiB, FAT16 forced", 1048576, true, 1, "6"},
      {"1 GiB", 2097152, false, 2, "b"},
      {"2 GiB", 4194304, false, 2, "b"},
      {"just under 4 GiB", 8388607, false, 2, "b"},
      {"FAT16 row without a cluster size", 8300, false, 1, "6"},
      {"FAT32 row without a cluster size", 66000, false, 1, "6"},
      {"FAT16 whose size rule leaves the FAT an entry short", 8302, false, 1, "6"},
      {"just above the smallest FAT32 row", 66601, false, 1, "6"},
      {"just above the two-sector FAT32 row", 131073, false, 2, "b"},
      {"2 GiB, FAT16 forced", 4194304, true, 1, "6"},
      {"4100 MiB", 8396800, false, 2, "b"},
      {"4116 MiB", 8429568, false, 2, "b"},
      {"8 GiB, beyond the geometry search", 16777216, false, 2, "c"},
  };
  for (const SizeCase& c : cases) {
    BlankDataDrive blank(c.sectors);
    ForcedFat16 forced;
    if (c.forceFat16) blank.updater.SetCmdLineProcessor(&forced);
    ASSERT_EQ(blank.Format(), ST_OK) << c.what;
    CStSDisk layout(static_cast<std::uint32_t>(c.sectors), 512, c.forceFat16);
    ASSERT_EQ(layout.GetStatus(), ST_OK) << c.what;
    EXPECT_EQ(layout.FatType(), c.fatType) << c.what;
    TempDir dir;
    const std::string volume = blank.CutPartition(dir, layout.SectorsPerTrack(), layout.VolumeSectors());
    OutsideCheck table = SfdiskJsonCheck(blank.WholeDisk(dir, c.sectors),
                                         {"\"start\": " + std::to_string(layout.SectorsPerTrack()) + ",",
                                          "\"size\": " + std::to_string(layout.VolumeSectors()) + ",",
                                          std::string("\"type\": \"") + c.partitionType + "\""});
    table.lacks = {"disk.img2"};  // one partition only
    const std::vector<std::string> problems =
        RunOutsideChecks({FsckCheck(volume), MdirCheck(volume, {"No files"}), table}, dir.Path().string());
    for (const std::string& p : problems) EXPECT_EQ(p, "") << c.what;
  }
}

// FAT16 forced on a drive above 2 GiB, and a drive of 2^32 sectors or more:
// refused before anything is written, the volume operations included.
TEST(Formatter, ADriveTheLayoutRefusesIsLeftUntouched) {
  struct Case {
    const char* what;
    std::uint64_t sectors;
    bool forceFat16;
  };
  // The first row is one sector more than the largest size accepted with FAT16 forced in the table
  // of the test above. The last is the first sector count that no longer fits into 32 bits.
  const Case cases[] = {
      {"FAT16 forced, one sector over 2 GiB", 4194305, true},
      {"FAT16 forced, 4 GiB", 8388608, true},
      {"2 TiB", 1ull << 32, false},
  };
  for (const Case& c : cases) {
    BlankDataDrive blank(c.sectors);
    ForcedFat16 forced;
    if (c.forceFat16) blank.updater.SetCmdLineProcessor(&forced);
    EXPECT_EQ(blank.Format(), ST_ERR_FAT_TYPE) << c.what;
    // Three counters, because a write could reach the media itself, pass through the disk, or
    // change the partition layout without counting as data.
    EXPECT_EQ(blank.target->BytesWritten(), 0u) << c.what;
    EXPECT_EQ(blank.disk->Stats().bytesWritten, 0u) << c.what;
    EXPECT_EQ(blank.disk->Stats().layoutChanges, 0u) << c.what;
    // The count is passed on in full here: cut to 32 bits, 2^32 would become 0 and the row would
    // test another drive.
    CStSDisk probe(c.sectors, 512, c.forceFat16);
    EXPECT_EQ(probe.GetStatus(), ST_ERR_FAT_TYPE) << c.what;
  }
}

TEST(Formatter, TheLabelGoesIntoTheRootDirectory) {
  for (const std::uint64_t sectors : {32768ull, 2097152ull}) {
    BlankDataDrive blank(sectors);
    const std::uint8_t label[4] = {'D', 'A', 'T', 'A'};
    ASSERT_EQ(blank.Format(label, 4), ST_OK);
    CStSDisk layout(static_cast<std::uint32_t>(sectors), 512, false);
    const std::uint64_t root = layout.SectorsPerTrack() + layout.ReservedSectors() + 2ull * layout.SectorsPerFat();
    std::uint8_t sector[512];
    ASSERT_EQ(blank.target->ReadMedia(root * 512, sector, 512), plat::ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(sector, "DATA", 4), 0);
    EXPECT_EQ(sector[11], 0x08);
    for (int i = 4; i < 512; ++i) {
      if (i != 11) {
        ASSERT_EQ(sector[i], 0) << i;
      }
    }
    TempDir dir;
    const std::string volume = blank.CutPartition(dir, layout.SectorsPerTrack(), layout.VolumeSectors());
    ExpectPasses(MlabelCheck(volume, {"DATA"}), dir.Path().string());
  }
}

TEST(Formatter, NoLabelStillMarksTheLabelEntry) {
  BlankDataDrive blank(32768);
  ASSERT_EQ(blank.Format(), ST_OK);
  CStSDisk layout(32768, 512, false);
  // A FAT16 volume of this size has a single reserved sector, the boot sector, hence the 1.
  const std::uint64_t root = layout.SectorsPerTrack() + 1 + 2ull * layout.SectorsPerFat();
  std::uint8_t sector[512];
  ASSERT_EQ(blank.target->ReadMedia(root * 512, sector, 512), plat::ERROR_SUCCESS);
  // Without a label the eleven name bytes stay zero, yet the entry still carries the label
  // attribute.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(sector[i], 0) << i;
  EXPECT_EQ(sector[11], 0x08);
}

}  // namespace

namespace {

// The checker itself must be able to fail: a volume with a damaged FAT.
TEST(Formatter, TheCheckerCatchesADamagedVolume) {
  BlankDataDrive blank(32768);
  ASSERT_EQ(blank.Format(), ST_OK);
  CStSDisk layout(32768, 512, false);
  const std::uint64_t fat2 = layout.SectorsPerTrack() + 1 + layout.SectorsPerFat();
  std::uint8_t sector[512] = {};
  sector[0] = 0x12;  // the second FAT no longer matches the first
  sector[6] = 0x34;
  ASSERT_EQ(blank.target->WriteMedia(fat2 * 512, sector, 512), plat::ERROR_SUCCESS);
  TempDir dir;
  const std::string volume = blank.CutPartition(dir, layout.SectorsPerTrack(), layout.VolumeSectors());
  ExpectFails(FsckCheck(volume), dir.Path().string());
}

}  // namespace

namespace {

// A disk whose reads of one sector come back with one byte changed.
class OneBadSector : public plat::sim::ScsiTarget {
 public:
  // Wraps a plain disk and passes everything through except what ReadMedia returns. The stored
  // bytes stay right, so a formatter that did not read back would report success.
  OneBadSector(std::shared_ptr<plat::sim::PlainDisk> disk, std::uint64_t sector) : disk_(std::move(disk)), bad_(sector) {}
  plat::sim::ScsiOutcome Execute(const plat::sim::ScsiCommand& c) override { return disk_->Execute(c); }
  std::uint64_t MediaBytes() override { return disk_->MediaBytes(); }
  plat::DWORD ReadMedia(std::uint64_t offset, void* data, std::uint32_t size) override {
    const plat::DWORD e = disk_->ReadMedia(offset, data, size);
    const std::uint64_t at = bad_ * 512 + 100;
    // Only a read that covers the chosen byte is changed, at its place within that read. With bad
    // sector 1 the byte is 612, so a read of 1024 bytes from offset 512 gets bit 0x40 flipped at
    // index 100.
    if (e == plat::ERROR_SUCCESS && at >= offset && at < offset + size) static_cast<std::uint8_t*>(data)[at - offset] ^= 0x40;
    return e;
  }
  plat::DWORD WriteMedia(std::uint64_t offset, const void* data, std::uint32_t size) override {
    return disk_->WriteMedia(offset, data, size);
  }

 private:
  std::shared_ptr<plat::sim::PlainDisk> disk_;
  std::uint64_t bad_;
};

TEST(Formatter, ADifferenceInAnyWrittenGroupFailsWithVerify) {
  CStSDisk layout(65536, 512, false);
  const std::uint32_t track = layout.SectorsPerTrack();
  const std::uint64_t fat1 = track + 1;
  const std::uint64_t fat2 = fat1 + layout.SectorsPerFat();
  const std::uint64_t root = fat2 + layout.SectorsPerFat();
  // The MBR, the hidden track, the boot sector, each FAT (first and last
  // group), the root directory.
  for (const std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{track - 1}, std::uint64_t{track}, fat1,
                                  fat2 - 1, fat2 + 200, root, root + 31}) {
    // The same setup as in BlankDataDrive, repeated because that class creates its own target and
    // here the altering one has to sit between the disk and the media.
    plat::sim::SimulatedMachine machine;
    plat::ScopedMachine installed(machine);
    auto plain = std::make_shared<plat::sim::PlainDisk>("Orvex", "Kivo", 65536ull * 512);
    auto target = std::make_shared<OneBadSector>(plain, bad);
    plat::sim::DiskIdentity id{"Orvex", "Kivo", "1.05", "KT01", true, "usbstor"};
    machine.AddDisk(std::make_shared<plat::sim::SimDisk>(id, target), L'E');
    CStConfigInfo config;
    CStUpdater updater(&config);
    struct Transport : CStScsi_Nt {
      using CStScsi_Nt::CStScsi_Nt;
      void SetLetter(wchar_t letter) { driveLetter_ = letter; }
    } transport(&updater);
    transport.SetLetter(L'E');
    CStDataDrive drive;
    drive.Bind(&transport, &updater, nullptr);
    ASSERT_EQ(transport.Open(), ST_OK);
    ASSERT_EQ(transport.LockVolume(0), ST_OK);
    CStFormatter formatter(&updater, &drive, &transport);
    // The writes themselves succeed, so the error can only come from comparing what is read back.
    EXPECT_EQ(formatter.Format(0, nullptr, 0), ST_ERR_VERIFY) << "sector " << bad;
  }
}

}  // namespace
