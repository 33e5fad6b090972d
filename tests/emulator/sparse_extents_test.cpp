#include "emulator/sparse_extents.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/os/os_file.h"
#include "platform/win_types.h"
#include "tests/support/temp_dir.h"

namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

Ranges DataIn(const emu::SparseExtents& extents, std::uint64_t offset, std::uint64_t size) {
  Ranges ranges;
  extents.ForEachData(offset, size, [&](std::uint64_t from, std::uint64_t to) {
    ranges.emplace_back(from, to);
    return true;
  });
  return ranges;
}

class SparseImage : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::os::OpenOptions options;
    options.access = plat::os::Access::kReadWrite;
    options.create = plat::os::Create::kOpenOrCreate;
    ASSERT_EQ(plat::os::Open(dir.File("image"), options, &file), plat::ERROR_SUCCESS);
    ASSERT_EQ(file.Truncate(kSize), plat::ERROR_SUCCESS);
    // Where the system cannot tell holes from data, all of a file is data
    // (Wine says so of every file): nothing here to keep apart.
    Ranges ranges;
    ASSERT_EQ(file.DataRanges(&ranges), plat::ERROR_SUCCESS);
    if (!ranges.empty()) GTEST_SKIP() << "the file system here does not tell a file's holes";
  }
  void Put(std::uint64_t offset, std::size_t size) {
    const std::vector<char> bytes(size, '\x5A');
    ASSERT_EQ(file.WriteAt(offset, bytes.data(), size), plat::ERROR_SUCCESS);
  }
  static constexpr std::uint64_t kSize = 8 << 20;
  static constexpr std::uint64_t kBlock = 4096;
  TempDir dir;
  plat::os::File file;
  emu::SparseExtents extents;
};

// The ranges are the file's own, clipped to what is asked; a write by
// someone else into a hole is seen at the next look, and the player's own
// writes are added without asking the file.
TEST_F(SparseImage, KeepsWhereTheFileHoldsDataAndSeesOthersWrites) {
  Put(1 << 20, 100);
  ASSERT_TRUE(extents.Refresh(file));
  EXPECT_EQ(extents.Size(), kSize);
  EXPECT_EQ(DataIn(extents, 0, kSize), (Ranges{{1 << 20, (1 << 20) + kBlock}}));
  EXPECT_EQ(DataIn(extents, (1 << 20) + 10, 20), (Ranges{{(1 << 20) + 10, (1 << 20) + 30}}));
  EXPECT_EQ(DataIn(extents, 0, 1 << 20), Ranges{});

  Put(3 << 20, 10);  // someone else, into a hole
  ASSERT_TRUE(extents.Refresh(file));
  EXPECT_EQ(DataIn(extents, 2 << 20, 2 << 20), (Ranges{{3 << 20, (3 << 20) + kBlock}}));

  Put((5 << 20) + 5000, 10);  // the player, which says so
  extents.NoteWritten(file, (5 << 20) + 5000, 10);
  ASSERT_TRUE(extents.Refresh(file));
  EXPECT_EQ(DataIn(extents, 5 << 20, 1 << 20), (Ranges{{(5 << 20) + kBlock, (5 << 20) + 2 * kBlock}}));

  ASSERT_EQ(file.Truncate(2 << 20), plat::ERROR_SUCCESS);  // cut by someone else
  ASSERT_TRUE(extents.Refresh(file));
  EXPECT_EQ(extents.Size(), 2u << 20);
  EXPECT_EQ(DataIn(extents, 0, 2 << 20), (Ranges{{1 << 20, (1 << 20) + kBlock}}));
}

// A file in more pieces than are kept is refused, and stays refused until it
// changes; a file that no longer has them is kept again.
TEST_F(SparseImage, AFileInTooManyPiecesIsRefused) {
  for (std::uint64_t i = 0; i <= emu::SparseExtents::kMaxExtents; ++i) Put(i * 2 * kBlock, 1);
  EXPECT_FALSE(extents.Refresh(file));
  EXPECT_FALSE(extents.Refresh(file));
  ASSERT_EQ(file.Truncate(0), plat::ERROR_SUCCESS);
  ASSERT_EQ(file.Truncate(kSize), plat::ERROR_SUCCESS);
  ASSERT_TRUE(extents.Refresh(file));
  EXPECT_EQ(DataIn(extents, 0, kSize), Ranges{});
}

}  // namespace
