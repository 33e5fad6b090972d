#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/st_error.h"
#include "engine/st_sdisk.h"

namespace {

std::uint32_t Le16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The geometry search exactly as written: every triple, cylinders outermost.
bool ReferenceSearch(std::uint32_t n, std::uint32_t* c, std::uint32_t* h, std::uint32_t* s, bool* exact) {
  *exact = false;
  if (n >= 16515072u) {
    *c = 1; *h = 1; *s = 16;
    return true;
  }
  std::uint32_t best = 0x7FFFFFFF, bc = 0, bh = 0, bs = 0;
  for (std::uint32_t cc = 1; cc <= 1024; ++cc) {
    for (std::uint32_t hh = 1; hh <= 256; ++hh) {
      for (std::uint32_t ss = 1; ss <= 63; ++ss) {
        const std::uint32_t p = ss * hh * cc;
        if (p < n) continue;
        if (p == n) {
          *c = cc; *h = hh; *s = ss; *exact = true;
          return true;
        }
        std::uint32_t qs, qh, qc;
        if (ss > 1) { qs = ss - 1; qh = hh; qc = cc; }
        else if (hh > 1) { qs = 63; qh = hh - 1; qc = cc; }
        else if (cc > 1) { qs = 63; qh = 256; qc = cc - 1; }
        else return false;
        const std::uint32_t d = n - qs * qh * qc;
        if (d < best) { best = d; bc = qc; bh = qh; bs = qs; }
      }
    }
  }
  *c = bc; *h = bh; *s = bs;
  return true;
}

TEST(GeometrySearch, MatchesTheFullSearchEverywhere) {
  std::vector<std::uint32_t> sizes = {1, 2, 62, 63, 64, 1000, 10007, 10080, 65537, 8192, 32768, 65536, 131072,
                                      1048576, 2097152, 4194304, 8388607, 16515071, 999983, 7654321};
  std::uint32_t x = 12345;
  for (int i = 0; i < 12; ++i) {
    x = x * 1103515245u + 12345u;
    sizes.push_back(x % 16515072u + 1);
  }
  for (std::uint32_t n : sizes) {
    std::uint32_t rc = 0, rh = 0, rs = 0;
    bool rexact = false;
    ASSERT_TRUE(ReferenceSearch(n, &rc, &rh, &rs, &rexact)) << n;
    std::uint16_t c = 0, h = 0;
    std::uint8_t s = 0;
    bool exact = false;
    ASSERT_TRUE(CStSDisk::SearchGeometry(n, &c, &h, &s, &exact)) << n;
    EXPECT_EQ(c, rc) << n;
    EXPECT_EQ(h, rh) << n;
    EXPECT_EQ(s, rs) << n;
    EXPECT_EQ(exact, rexact) << n;
  }
}

// A disk takes the search's answer for its own sector count, also when the
// disk before it had the same count (whose answer is kept) or another, and
// after more counts than are kept.
TEST(GeometrySearch, ADiskTakesTheAnswerForItsOwnCount) {
  for (std::uint32_t n : {10007u, 10007u, 10080u, 7654321u, 10007u, 7654321u, 7654321u, 65537u, 30011u, 123457u,
                          10080u, 10007u, 30011u}) {
    std::uint16_t c = 0, h = 0;
    std::uint8_t s = 0;
    bool exact = false;
    ASSERT_TRUE(CStSDisk::SearchGeometry(n, &c, &h, &s, &exact)) << n;
    const CStSDisk disk(n, 512, false);
    EXPECT_EQ(disk.Cylinders(), c) << n;
    EXPECT_EQ(disk.Heads(), h) << n;
    EXPECT_EQ(disk.SectorsPerTrack(), s) << n;
    EXPECT_EQ(disk.ExactGeometry(), exact) << n;
  }
}

TEST(GeometrySearch, TheTriplesThatFixNumbers) {
  struct Case {
    std::uint32_t n;
    std::uint16_t c, h;
    std::uint8_t s;
    bool exact;
  };
  const Case cases[] = {{10007, 3, 115, 29, false},
                        {1000, 1, 20, 50, true},
                        {10080, 1, 160, 63, true},
                        {2097152, 256, 256, 32, true},
                        {16515072, 1, 1, 16, false}};
  for (const Case& k : cases) {
    std::uint16_t c = 0, h = 0;
    std::uint8_t s = 0;
    bool exact = false;
    ASSERT_TRUE(CStSDisk::SearchGeometry(k.n, &c, &h, &s, &exact));
    EXPECT_EQ(c, k.c) << k.n;
    EXPECT_EQ(h, k.h) << k.n;
    EXPECT_EQ(s, k.s) << k.n;
    EXPECT_EQ(exact, k.exact) << k.n;
  }
  CStSDisk prime(10007, 512, false);
  EXPECT_EQ(prime.UsedSectors(), 10005u);
  EXPECT_EQ(prime.GetLeftoverSectors(), 2u);
  CStSDisk exact(10080, 512, false);
  EXPECT_TRUE(exact.ExactGeometry());
  EXPECT_EQ(exact.GetLeftoverSectors(), 0u);
  // No geometry: the layout code prints nothing (a console run may be
  // writing JSON to standard output); the failure goes to the error record.
  CStError record;
  testing::internal::CaptureStdout();
  CStSDisk empty(0, 512, false, "CStDisk", &record);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(empty.GetStatus(), ST_ERR_BAD_CHS);
  EXPECT_EQ(record.GetName(), "CStDisk");
  EXPECT_EQ(record.GetStatus(), ST_ERR_BAD_CHS);
  EXPECT_NE(record.GetText().find(L"bad CHS solution"), std::wstring::npos);
  // Without a record it is as silent.
  testing::internal::CaptureStdout();
  CStSDisk unrecorded(0, 512, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(unrecorded.GetStatus(), ST_ERR_BAD_CHS);
}

struct LayoutCase {
  const char* what;
  std::uint32_t n;
  bool fat16;
  std::int16_t type;
  std::uint8_t perCluster;
  std::uint32_t reserved;
  std::uint32_t rootDirSectors;
  std::uint32_t volume;
  std::uint32_t perFat;  // 0: left to the formatter (the worked examples give no FAT size)
  std::uint32_t total16; // offset 19
  std::uint32_t total32; // offset 32
};

TEST(VolumeLayout, TheWorkedExamples) {
  const LayoutCase cases[] = {
      {"1 GiB", 2097152, false, 2, 8, 32, 8, 2097120, 2046, 0, 2097120},
      {"512 MiB", 1048576, false, 2, 8, 32, 8, 1048544, 0, 0, 1048544},
      {"512 MiB, FAT16 forced", 1048576, true, 1, 16, 1, 32, 1048544, 256, 0, 1048544},
      {"32 MiB", 65536, false, 1, 1, 1, 32, 65504, 0, 65504, 0},
      {"4 MiB", 8192, false, 0, 8, 1, 32, 8160, 0, 8160, 0},
      {"16 MiB", 32768, false, 1, 1, 1, 32, 32736, 0, 32736, 0},
  };
  for (const LayoutCase& c : cases) {
    CStSDisk d(c.n, 512, c.fat16);
    ASSERT_EQ(d.GetStatus(), ST_OK) << c.what;
    const std::uint8_t* b = d.GetBootSector();
    EXPECT_EQ(d.FatType(), c.type) << c.what;
    EXPECT_EQ(b[13], c.perCluster) << c.what;
    EXPECT_EQ(Le16(b + 14), c.reserved) << c.what;
    EXPECT_EQ(d.GetRootDirSectors(), c.rootDirSectors) << c.what;
    EXPECT_EQ(d.VolumeSectors(), c.volume) << c.what;
    if (c.perFat) {
      EXPECT_EQ(d.SectorsPerFat(), c.perFat) << c.what;
    }
    EXPECT_EQ(Le16(b + 19), c.total16) << c.what;
    EXPECT_EQ(Le32(b + 32), c.total32) << c.what;
    EXPECT_EQ(Le16(b + 17), c.type == 2 ? 0u : 512u) << c.what;
    EXPECT_EQ(b[0], 0xEB);
    EXPECT_EQ(std::memcmp(b + 3, "MSWIN4.1", 8), 0);
    EXPECT_EQ(b[21], 0xF8);
    EXPECT_EQ(Le32(b + 28), d.SectorsPerTrack()) << c.what;
    EXPECT_EQ(b[510], 0x55);
    EXPECT_EQ(b[511], 0xAA);
    const char* name = c.type == 0 ? "FAT12   " : (c.type == 1 ? "FAT16   " : "FAT32   ");
    EXPECT_EQ(std::memcmp(b + (c.type == 2 ? 82 : 54), name, 8), 0) << c.what;
    // The label field holds the conventional empty label until a label is
    // set: a field of zero bytes is no valid label to fsck.fat.
    EXPECT_EQ(std::memcmp(b + (c.type == 2 ? 71 : 43), "NO NAME    ", 11), 0) << c.what;
    const std::uint8_t* m = d.GetMbr();
    EXPECT_EQ(m[446], 0x80);
    EXPECT_EQ(m[450], c.type == 0 ? 1 : (c.type == 1 ? 6 : 0x0B)) << c.what;
    EXPECT_EQ(Le32(m + 454), d.SectorsPerTrack());
    EXPECT_EQ(Le32(m + 458), c.volume);
  }
}

// The volume's size goes into the 16-bit total when it fits (below 65536
// sectors and at most 32 MiB), else into the 32-bit total; the other is 0.
void ExpectTotals(const CStSDisk& d, const std::string& what) {
  const std::uint32_t v = d.VolumeSectors();
  const std::uint8_t* b = d.GetBootSector();
  const bool small = v < 65536 && v <= 0x2000000u / 512;
  EXPECT_EQ(Le16(b + 19), small ? v : 0u) << what;
  EXPECT_EQ(Le32(b + 32), small ? 0u : v) << what;
}

TEST(VolumeLayout, SixteenAndThirtyTwoBitTotals) {
  // A partition of exactly 65536 sectors: the 16-bit field cannot hold it.
  // With 64 heads of 32 sectors a disk of 65568 sectors leaves 65536 after the track.
  CStSDisk d(65568, 512, true);
  ASSERT_EQ(d.GetStatus(), ST_OK);
  ExpectTotals(d, "65568, FAT16 forced");
  if (d.VolumeSectors() == 65536) {
    EXPECT_EQ(Le16(d.GetBootSector() + 19), 0u);
    EXPECT_EQ(Le32(d.GetBootSector() + 32), 65536u);
  }
  CStSDisk small(8192, 512, false);
  EXPECT_EQ(Le16(small.GetBootSector() + 19), small.VolumeSectors());
  EXPECT_EQ(Le32(small.GetBootSector() + 32), 0u);

  // Every size visited below is checked, whichever field it needs.
  for (const bool forced : {false, true}) {
    for (const std::uint64_t n : {8192ull, 32768ull, 65535ull, 65536ull, 65537ull, 65567ull, 65568ull, 65569ull,
                                  66000ull, 131072ull, 1048576ull, 4194304ull, 8388608ull, 16777216ull,
                                  0xFFFFFFFFull}) {
      CStSDisk disk(n, 512, forced);
      const std::string what = std::to_string(n) + (forced ? ", FAT16 forced" : "");
      if (forced && n > CStSDisk::kFat16MaxSectors) {
        EXPECT_EQ(disk.GetStatus(), ST_ERR_FAT_TYPE) << what;
        continue;
      }
      ASSERT_EQ(disk.GetStatus(), ST_OK) << what;
      ExpectTotals(disk, what);
    }
  }
}

TEST(VolumeLayout, Fat32ReservedSectorsAndFatStarts) {
  CStSDisk d(2097152, 512, false);
  const std::uint8_t* f = d.GetFsInfoSector();
  EXPECT_EQ(Le32(f), 0x41615252u);
  EXPECT_EQ(Le32(f + 484), 0x61417272u);
  EXPECT_EQ(Le32(f + 488), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(f + 492), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(f + 508), 0xAA550000u);
  EXPECT_EQ(d.GetThirdBootSector()[510], 0x55);
  EXPECT_EQ(d.GetThirdBootSector()[511], 0xAA);
  EXPECT_EQ(Le32(d.GetBootSector() + 44), 2u);
  EXPECT_EQ(Le16(d.GetBootSector() + 48), 1u);
  EXPECT_EQ(Le16(d.GetBootSector() + 50), 6u);
  struct Case {
    std::uint32_t n;
    std::vector<std::uint8_t> start;
  };
  const Case cases[] = {
      {8192, {0xF8, 0xFF, 0xFF, 0x00}},
      {32768, {0xF8, 0xFF, 0xFF, 0xFF, 0x00}},
      {2097152, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}},
  };
  for (const Case& c : cases) {
    CStSDisk disk(c.n, 512, false);
    CStByteArray fat(512);
    ASSERT_EQ(disk.FillFatStart(fat), ST_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(fat.Data(), fat.Data() + c.start.size()), c.start) << c.n;
  }
}

TEST(VolumeLayout, TheRowsWithoutAClusterSizeBecomeValidFat16) {
  // FAT16 up to 8400 sectors: one sector per cluster. FAT32 up to 66600:
  // FAT16 with two (the size table's own rows give 0, which no FAT driver accepts).
  CStSDisk fat16(8300, 512, false);
  ASSERT_EQ(fat16.GetStatus(), ST_OK);
  EXPECT_EQ(fat16.FatType(), 1);
  EXPECT_EQ(fat16.SectorsPerCluster(), 1);
  CStSDisk fat32(65537, 512, false);
  ASSERT_EQ(fat32.GetStatus(), ST_OK);
  EXPECT_EQ(fat32.FatType(), 1);
  EXPECT_EQ(fat32.SectorsPerCluster(), 2);
  // Just above the row, one sector per cluster leaves fewer than the 65525
  // clusters FAT32 needs: FAT16 of two, as in the row itself.
  CStSDisk above(66601, 512, false);
  EXPECT_EQ(above.FatType(), 1);
  EXPECT_EQ(above.SectorsPerCluster(), 2);
  // Where the row's clusters are enough, FAT32 of one sector per cluster.
  CStSDisk enough(66603, 512, false);
  EXPECT_EQ(enough.FatType(), 2);
  EXPECT_EQ(enough.SectorsPerCluster(), 1);
  EXPECT_GE(enough.ClusterCount(), 65525u);
}

// The volume as FAT drivers see it, counted from the boot sector's own
// fields: drivers tell the FAT type by the cluster count alone.
struct Counted {
  std::uint64_t clusters = 0;
  std::uint64_t fatEntries = 0;  // entries one FAT has room for
  int type = 0;                  // 0 FAT12, 1 FAT16, 2 FAT32, by the count
};

Counted CountFromBootSector(const std::uint8_t* b) {
  Counted c;
  const std::uint64_t bps = Le16(b + 11), spc = b[13], reserved = Le16(b + 14), fats = b[16];
  const std::uint64_t rootSectors = (Le16(b + 17) * 32ull + bps - 1) / bps;
  const std::uint64_t total = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
  const std::uint64_t fatSize = Le16(b + 22) != 0 ? Le16(b + 22) : Le32(b + 36);
  const std::uint64_t dataStart = reserved + fats * fatSize + rootSectors;
  if (spc == 0 || bps == 0 || total <= dataStart) return c;
  c.clusters = (total - dataStart) / spc;
  c.type = c.clusters < 4085 ? 0 : (c.clusters < 65525 ? 1 : 2);
  const std::uint64_t bits = c.type == 0 ? 12 : (c.type == 1 ? 16 : 32);
  c.fatEntries = fatSize * bps * 8 / bits;
  return c;
}

// Everything a driver and a partitioning tool rely on, for one disk.
void ExpectSoundVolume(const CStSDisk& d, std::uint64_t n, const std::string& what) {
  ASSERT_EQ(d.GetStatus(), ST_OK) << what;
  const std::uint8_t* b = d.GetBootSector();
  const Counted c = CountFromBootSector(b);
  EXPECT_EQ(c.type, d.FatType()) << what << ": " << c.clusters << " clusters";
  if (d.FatType() == 2) {
    EXPECT_GE(c.clusters, 65525u) << what;
  } else {
    EXPECT_LE(c.clusters, 65524u) << what;
  }
  EXPECT_EQ(c.clusters, d.ClusterCount()) << what;
  EXPECT_GE(c.fatEntries, c.clusters + 2) << what << ": the FAT lacks entries";
  EXPECT_EQ(Le16(b + 22) == 0, d.FatType() == 2) << what;
  const char* name = d.FatType() == 0 ? "FAT12   " : (d.FatType() == 1 ? "FAT16   " : "FAT32   ");
  EXPECT_EQ(std::memcmp(b + (d.FatType() == 2 ? 82 : 54), name, 8), 0) << what;
  const std::uint8_t* e = d.GetMbr() + 446;
  const std::uint8_t type = d.LargeDiskForm() ? (d.FatType() == 2 ? 0x0C : 0x0E)
                                              : (d.FatType() == 0 ? 1 : (d.FatType() == 1 ? 6 : 0x0B));
  EXPECT_EQ(e[4], type) << what;
  // The partition starts after the hidden track and ends on the disk.
  EXPECT_EQ(Le32(e + 8), d.SectorsPerTrack()) << what;
  EXPECT_EQ(std::uint64_t{Le32(e + 8)} + Le32(e + 12) + d.GetLeftoverSectors(), n) << what;
  EXPECT_EQ(Le32(b + 28), d.SectorsPerTrack()) << what;
}

// Just above the smallest FAT32 row one sector per cluster gives fewer
// than the 65525 clusters FAT32 needs (FAT16 then, of two sectors).
TEST(ClusterCounts, TheSweepAboveTheSmallestFat32Row) {
  for (std::uint32_t n = 66590; n <= 66700; ++n) {
    CStSDisk d(n, 512, false);
    ExpectSoundVolume(d, n, std::to_string(n));
    EXPECT_EQ(d.SectorsPerCluster(), d.FatType() == 2 ? 1 : 2) << n;
  }
}

// The same just above the next rows: smaller clusters give FAT32 enough.
TEST(ClusterCounts, TheSweepsAboveTheNextFat32Rows) {
  struct Range {
    std::uint32_t from, to;
    std::uint8_t tableSize;  // the table's cluster size there
  };
  for (const Range& r : {Range{131060, 132400, 2}, Range{262130, 263600, 4}, Range{532470, 532600, 8}}) {
    for (std::uint32_t n = r.from; n <= r.to; ++n) {
      CStSDisk d(n, 512, false);
      ExpectSoundVolume(d, n, std::to_string(n));
      EXPECT_EQ(d.FatType(), 2) << n;
      if (n > r.from + 20) {
        EXPECT_TRUE(d.SectorsPerCluster() == r.tableSize || d.SectorsPerCluster() == r.tableSize / 2) << n;
      }
    }
  }
}

// FAT16 as the option forces it: at most 65524 clusters at the top of each
// row, and a FAT with room for every cluster (the size rule alone leaves
// one FAT16 size in about 128 an entry short, such as 8302 sectors).
TEST(ClusterCounts, Fat16ForcedAndSmallFat16) {
  for (std::uint32_t n = 4193900; n <= CStSDisk::kFat16MaxSectors; ++n) {
    CStSDisk d(n, 512, true);
    ExpectSoundVolume(d, n, std::to_string(n) + ", FAT16 forced");
    EXPECT_EQ(d.SectorsPerCluster(), 64) << n;
  }
  for (std::uint32_t n = 8193; n <= 12000; ++n) ExpectSoundVolume(CStSDisk(n, 512, false), n, std::to_string(n));
  std::uint32_t x = 99991;
  for (int i = 0; i < 1500; ++i) {
    x = x * 1103515245u + 12345u;
    const std::uint32_t n = 8193 + x % (CStSDisk::kFat16MaxSectors - 8192);
    ExpectSoundVolume(CStSDisk(n, 512, true), n, std::to_string(n) + ", FAT16 forced");
  }
  for (const std::uint32_t n : {8302u, 8344u, 132440u, 262434u}) {
    ExpectSoundVolume(CStSDisk(n, 512, n > 65536), n, std::to_string(n));
  }
}

// The type follows the true size in bytes: just over 4 GiB the 32-bit
// product wrapped to a few MiB (FAT12 of a million clusters, or FAT16).
TEST(ClusterCounts, DrivesJustOverFourGiBAreFat32) {
  for (const std::uint64_t mib : {4095ull, 4096ull, 4097ull, 4100ull, 4116ull, 4127ull, 4128ull, 4200ull}) {
    const std::uint64_t n = mib * 2048;
    CStSDisk d(n, 512, false);
    ExpectSoundVolume(d, n, std::to_string(mib) + " MiB");
    EXPECT_EQ(d.FatType(), 2) << mib;
    EXPECT_EQ(d.SectorsPerCluster(), 8) << mib;
  }
  // Sectors of 4096 bytes: 1 GiB of them is still over 4 GiB.
  CStSDisk big(1u << 20, 4096, false);
  ASSERT_EQ(big.GetStatus(), ST_OK);
  EXPECT_EQ(big.FatType(), 2);
}

// From 16515072 sectors the geometry search has no answer: 255 heads of 63
// sectors, the CHS addresses at their maximum, a FAT32 partition addressed
// by sector number, and the volume to the end of the drive.
TEST(LargeDisks, TheConventionalFormCoversTheDrive) {
  std::vector<std::uint64_t> sizes = {16515072, 16515073, 16777216, 33554432, 67108864, 134217728, 268435456,
                                      0xFFFFFFFFull};
  std::uint32_t x = 4242;
  for (int i = 0; i < 200; ++i) {
    x = x * 1103515245u + 12345u;
    sizes.push_back(16515072ull + x % (0xFFFFFFFFull - 16515072ull));
  }
  for (const std::uint64_t n : sizes) {
    const std::string what = std::to_string(n);
    CStSDisk d(n, 512, false);
    ExpectSoundVolume(d, n, what);
    EXPECT_TRUE(d.LargeDiskForm()) << what;
    EXPECT_EQ(d.FatType(), 2) << what;
    EXPECT_EQ(d.Heads(), 255) << what;
    EXPECT_EQ(d.SectorsPerTrack(), 63) << what;
    EXPECT_EQ(d.GetLeftoverSectors(), 0u) << what;
    EXPECT_EQ(d.VolumeSectors(), n - 63) << what;
    const std::uint8_t* b = d.GetBootSector();
    EXPECT_EQ(Le16(b + 24), 63u) << what;
    EXPECT_EQ(Le16(b + 26), 255u) << what;
    EXPECT_EQ(Le32(b + 28), 63u) << what;
    EXPECT_EQ(Le32(b + 32), n - 63) << what;
    const std::uint8_t* e = d.GetMbr() + 446;
    EXPECT_EQ(e[0], 0x80);
    // Start: sector 63 is cylinder 0, head 1, sector 1.
    EXPECT_EQ(e[1], 1) << what;
    EXPECT_EQ(e[2], 1) << what;
    EXPECT_EQ(e[3], 0) << what;
    EXPECT_EQ(e[4], 0x0C) << what;
    // End: beyond CHS reach, cylinder 1023, head 254, sector 63.
    EXPECT_EQ(e[5], 0xFE) << what;
    EXPECT_EQ(e[6], 0xFF) << what;
    EXPECT_EQ(e[7], 0xFF) << what;
    EXPECT_EQ(Le32(e + 8), 63u) << what;
    EXPECT_EQ(Le32(e + 12), n - 63) << what;
    const std::uint32_t perCluster = n <= 16777216 ? 8 : (n <= 33554432 ? 16 : (n <= 67108864 ? 32 : 64));
    EXPECT_EQ(d.SectorsPerCluster(), perCluster) << what;
  }
  // One below the limit the search still rules, with its own answer.
  CStSDisk below(16515071, 512, false);
  ExpectSoundVolume(below, 16515071, "16515071");
  EXPECT_FALSE(below.LargeDiskForm());
  EXPECT_EQ(below.GetMbr()[446 + 4], 0x0B);
}

// Refusals are silent and come before anything else: a caller probes a
// drive size with the constructor alone.
TEST(LayoutRefusals, WhatNoFormatCanServe) {
  struct Case {
    const char* what;
    std::uint64_t n;
    std::uint32_t bytesPerSector;
    bool fat16;
    StStatus status;
  };
  const Case cases[] = {
      {"FAT16 forced, one sector over 2 GiB", CStSDisk::kFat16MaxSectors + 1ull, 512, true, ST_ERR_FAT_TYPE},
      {"FAT16 forced, 4 GiB", 8388608, 512, true, ST_ERR_FAT_TYPE},
      {"FAT16 forced, 64 GiB", 134217728, 512, true, ST_ERR_FAT_TYPE},
      {"2^32 sectors", 0x100000000ull, 512, false, ST_ERR_FAT_TYPE},
      {"2^40 sectors", 1ull << 40, 512, false, ST_ERR_FAT_TYPE},
      {"sectors of 256 bytes", 1048576, 256, false, ST_ERR_FAT_TYPE},
      {"sectors of 8192 bytes", 1048576, 8192, false, ST_ERR_FAT_TYPE},
      {"sectors of 520 bytes", 1048576, 520, false, ST_ERR_FAT_TYPE},
      {"sectors of 2^32 - 1 bytes", 1048576, 0xFFFFFFFFu, false, ST_ERR_FAT_TYPE},
      {"sectors of 4096 bytes", 1048576, 4096, false, ST_OK},
      {"a volume without room for a cluster", 70, 512, false, ST_ERR_BAD_CHS},
      {"FAT16 forced, 2 GiB", CStSDisk::kFat16MaxSectors, 512, true, ST_OK},
      {"FAT16 forced, 16 MiB", 32768, 512, true, ST_OK},
      {"the last 32-bit count", 0xFFFFFFFFull, 512, false, ST_OK},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    CStSDisk d(c.n, c.bytesPerSector, c.fat16);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    EXPECT_EQ(d.GetStatus(), c.status) << c.what;
  }
}

}  // namespace
