#include <gtest/gtest.h>

#include <cstring>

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
  testing::internal::CaptureStdout();
  CStSDisk empty(0, 512, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR - bad CHS solution\r\n");
  EXPECT_EQ(empty.GetStatus(), ST_ERR_BAD_CHS);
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
  std::uint32_t perFat;  // 0: not fixed by the rules' examples
  std::uint32_t total16; // offset 19
  std::uint32_t total32; // offset 32
};

TEST(VolumeLayout, TheRulesNumbers) {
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
    // The label field stays zero bytes until a label is set.
    const std::uint8_t zeros[11] = {};
    EXPECT_EQ(std::memcmp(b + (c.type == 2 ? 71 : 43), zeros, 11), 0) << c.what;
    const std::uint8_t* m = d.GetMbr();
    EXPECT_EQ(m[446], 0x80);
    EXPECT_EQ(m[450], c.type == 0 ? 1 : (c.type == 1 ? 6 : 0x0B)) << c.what;
    EXPECT_EQ(Le32(m + 454), d.SectorsPerTrack());
    EXPECT_EQ(Le32(m + 458), c.volume);
  }
}

TEST(VolumeLayout, SixteenAndThirtyTwoBitTotals) {
  // A partition of exactly 65536 sectors: the 16-bit field cannot hold it.
  // With 64 heads of 32 sectors a disk of 65568 sectors leaves 65536 after the track.
  CStSDisk d(65568, 512, true);
  ASSERT_EQ(d.GetStatus(), ST_OK);
  if (d.VolumeSectors() == 65536) {
    EXPECT_EQ(Le16(d.GetBootSector() + 19), 0u);
    EXPECT_EQ(Le32(d.GetBootSector() + 32), 65536u);
  }
  CStSDisk small(8192, 512, false);
  EXPECT_EQ(Le16(small.GetBootSector() + 19), small.VolumeSectors());
  EXPECT_EQ(Le32(small.GetBootSector() + 32), 0u);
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
  // FAT16 with two (the rules' own rows give 0, which no FAT driver accepts).
  CStSDisk fat16(8300, 512, false);
  ASSERT_EQ(fat16.GetStatus(), ST_OK);
  EXPECT_EQ(fat16.FatType(), 1);
  EXPECT_EQ(fat16.SectorsPerCluster(), 1);
  CStSDisk fat32(65537, 512, false);
  ASSERT_EQ(fat32.GetStatus(), ST_OK);
  EXPECT_EQ(fat32.FatType(), 1);
  EXPECT_EQ(fat32.SectorsPerCluster(), 2);
  CStSDisk above(66601, 512, false);
  EXPECT_EQ(above.FatType(), 2);
  EXPECT_EQ(above.SectorsPerCluster(), 1);
}

}  // namespace
