// The program's pictures as the build draws them: the window's icons are
// also Windows icon files for the resource compiler, each holding both
// sizes, its own first, as ImageMagick reads them.
#include <gtest/gtest.h>

#include <string>

#include "support/fat_check.h"

TEST(Pictures, TheIconFilesHoldBothSizesTheirOwnFirst) {
  struct Case {
    const char* file;
    const char* sizes;
  };
  for (const Case& c : {Case{"icon-128.ico", "16x16 32x32 "}, Case{"icon-135.ico", "32x32 16x16 "}}) {
    const ToolResult r = RunTool(Tool("identify") + " -format '%wx%h ' " + std::string(KIVO_PICTURES_DIR) + "/" + c.file);
    EXPECT_EQ(r.status, 0) << c.file << "\n" << r.output;
    EXPECT_EQ(r.output, c.sizes) << c.file;
  }
}
