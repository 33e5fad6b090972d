#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/st_progress.h"
#include "support/recording_progress.h"
#include "updater/progress_messages.h"

namespace {

TEST(ProgressBase, DriveMessagesAddTheLowByteOfTheIndexToTheBaseTypes) {
  struct Case {
    std::int32_t type;
    std::uint32_t index;
    std::int32_t shown;
  };
  // Only 6, 17 and 33 take the index here: 256 + 3 keeps its low byte 3, so 6 becomes 9. Types 4,
  // 28 and 7 pass unchanged.
  const Case cases[] = {
      {6, 3, 9},     {17, 1, 18},   {33, 10, 43}, {6, 256 + 3, 9},
      {17, 0xFFFFFF01u, 18}, {4, 3, 4}, {28, 9, 28}, {7, 2, 7},
  };
  for (const Case& c : cases) {
    RecordingProgress progress;
    progress.ShowDriveMessage(c.type, 5, c.index);
    ASSERT_EQ(progress.messages.size(), 1u);
    EXPECT_EQ(progress.messages[0].first, c.shown) << c.type << " " << c.index;
    EXPECT_EQ(progress.messages[0].second, 5);
  }
}

TEST(ProgressBase, BeginAndEndToggleActive) {
  RecordingProgress progress;
  EXPECT_FALSE(progress.IsActive());
  EXPECT_EQ(progress.Begin(), 0);
  EXPECT_TRUE(progress.IsActive());
  progress.End();
  EXPECT_FALSE(progress.IsActive());
}

TEST(ProgressMessages, TypesMapToTheirTexts) {
  struct Case {
    std::int32_t type;
    std::uint32_t id;
    std::int32_t drive;
  };
  // A drive index of -1 means none. Types 7, 9 and 16 share text 171 with drive type - 6, so 9
  // gives 3; 18 and 27 share 196 with type - 17. Unknown types get id 0.
  const Case cases[] = {
      {1, 0, -1},    {2, 163, -1},  {3, 164, -1},  {4, 173, -1},  {5, 166, -1},  {6, 0, -1},
      {7, 171, 1},   {9, 171, 3},   {16, 171, 10}, {17, 0, -1},   {18, 196, 1},  {27, 196, 10},
      {28, 138, -1}, {29, 167, -1}, {30, 181, -1}, {31, 182, -1}, {32, 183, -1}, {33, 0, -1},
      {34, 184, -1}, {43, 193, -1}, {44, 194, -1}, {45, 165, -1}, {46, 172, -1}, {47, 218, -1},
      {48, 168, -1}, {49, 169, -1}, {0, 0, -1},    {50, 0, -1},   {-3, 0, -1},
  };
  for (const Case& c : cases) {
    const ProgressTextRef ref = ProgressTextFor(c.type);
    EXPECT_EQ(ref.stringId, c.id) << c.type;
    EXPECT_EQ(ref.driveIndex, c.drive) << c.type;
  }
  EXPECT_TRUE(ProgressFillsBar(48));
  EXPECT_TRUE(ProgressFillsBar(49));
  EXPECT_FALSE(ProgressFillsBar(47));
}

}  // namespace
