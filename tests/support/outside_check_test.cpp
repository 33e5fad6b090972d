// A check that is deferred is written down whole: its arguments with the
// files by their names, copies of those files (of a disk image, only its
// partition table, in a file as long as the image), every rule, and whether
// it must pass or fail; the test that deferred it learns nothing of its
// outcome.
#include "support/outside_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fat_check.h"
#include "support/md5.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;

// Defers the checks of one test into a folder of its own, then restores
// what the runner had set.
class Deferred : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* before = std::getenv("KIVO_DEFERRED_CHECKS")) saved = before;
    test_host::SetVariable("KIVO_DEFERRED_CHECKS", folder.Path());
  }
  void TearDown() override {
    if (saved.empty())
      test_host::UnsetVariable("KIVO_DEFERRED_CHECKS");
    else
      test_host::SetVariable("KIVO_DEFERRED_CHECKS", saved);
  }
  // The check folders written, each with its check.txt.
  std::vector<fs::path> Checks() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder.Path())) found.push_back(e.path());
    return found;
  }

  TempDir folder, files;
  std::string saved;
};

TEST_F(Deferred, TheCheckIsWrittenWithItsFilesAndRules) {
  const std::string image = files.Write("volume.img", std::string(4096, 'v'));
  std::string disk(1 << 20, '\0');
  disk.replace(0, 512, std::string(512, 'm'));
  disk.replace(4096, 4, "DATA");  // not in the partition table: not carried
  const std::string drive = files.Write("data.img", disk);
  OutsideCheck check;
  check.what = "a check";
  check.program = {{"fsck.fat", "-n", image, drive}, {"MTOOLS_SKIP_CHECK=1"}};
  check.files = {image};
  check.tables = {drive};
  check.status = 1;
  check.contains = {"says this"};
  check.lacks = {"not that"};
  check.matches = {"^a line$"};
  check.lines = {"^$", "^note"};
  check.numbers = {{R"((\d+) clusters)", 5, 9}};
  EXPECT_TRUE(ChecksAreDeferred());
  EXPECT_EQ(RunOutsideChecks({check}, files.Path().string()), std::vector<std::string>{""});

  const std::vector<fs::path> checks = Checks();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].filename().string(), "Deferred.TheCheckIsWrittenWithItsFilesAndRules-0");
  EXPECT_EQ(ReadWholeFile(checks[0] / "check.txt"),
            "test\tDeferred.TheCheckIsWrittenWithItsFilesAndRules\n"
            "what\ta check\n"
            "run\tfsck.fat\t-n\tvolume.img\tdata.img\n"
            "file\tvolume.img\n"
            "file\tdata.img\n"
            "env\tMTOOLS_SKIP_CHECK=1\n"
            "status\t1\n"
            "contains\tsays this\n"
            "lacks\tnot that\n"
            "matches\t^a line$\n"
            "lines\t^$\n"
            "lines\t^note\n"
            "number\t(\\d+) clusters\t5\t9\n"
            "expect\tpass\n");
  EXPECT_EQ(ReadWholeFile(checks[0] / "volume.img"), std::string(4096, 'v'));
  std::string table(1 << 20, '\0');
  table.replace(0, 512, std::string(512, 'm'));
  EXPECT_EQ(ReadWholeFile(checks[0] / "data.img"), table);
  EXPECT_FALSE(fs::exists(checks[0] / "check.tmp"));
}

TEST_F(Deferred, ACheckThatMustFailIsWrittenSo) {
  const std::string image = files.Write("volume.img", "damaged");
  ExpectFails(FsckCheck(image), files.Path().string());
  const std::vector<fs::path> checks = Checks();
  ASSERT_EQ(checks.size(), 1u);
  const std::string text = ReadWholeFile(checks[0] / "check.txt");
  EXPECT_NE(text.find("run\tfsck.fat\t-n\tvolume.img\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nexpect\tfail\n"), std::string::npos) << text;
}

TEST_F(Deferred, AFieldWithATabOrALineEndIsRefusedNotWritten) {
  OutsideCheck check;
  check.what = "a check";
  check.program = {{"mdir", "-i", "x\ty"}, {}};
  EXPECT_NE(RunOutsideChecks({check}, files.Path().string()).front(), "");
  check.program = {{"mdir"}, {}};
  check.contains = {"two\nlines"};
  EXPECT_NE(RunOutsideChecks({check}, files.Path().string()).front(), "");
  for (const fs::path& c : Checks()) EXPECT_FALSE(fs::exists(c / "check.txt")) << c;
}

// A file written here, checked by a Linux tool: at once on Linux, later
// (deferred into the runner's folder) in the Windows build. The test's own
// MD5 and openssl's must agree, on text of every byte value.
TEST(OutsideCheckOnEitherSystem, AFileWrittenHereIsCheckedByTheLinuxTool) {
  TempDir dir;
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  const std::string file = dir.Write("bytes.bin", bytes);
  const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  const std::array<std::uint8_t, 16> digest = Md5(input);
  std::string hex;
  for (std::uint8_t b : digest) {
    const char* digits = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  EXPECT_EQ(Md5({}), (std::array<std::uint8_t, 16>{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09,
                                                   0x98, 0xec, 0xf8, 0x42, 0x7e}));
  EXPECT_EQ(Base64(reinterpret_cast<const std::uint8_t*>("kivo!"), 5), "a2l2byE=");
  OutsideCheck check;
  check.what = "openssl's MD5 of bytes.bin";
  check.program = {{"openssl", "dgst", "-md5", "-r", file}, {}};
  check.files = {file};
  check.matches = {"^" + hex + " "};
  ExpectPasses(check, dir.Path().string());
}

// The rules as a check run at once applies them.
TEST(OutsideCheckRules, EachRuleJudgesTheOutput) {
  OutsideCheck check;
  check.what = "the tool";
  check.contains = {"No files"};
  check.lacks = {"error"};
  check.matches = {"^Volume label is KIVO"};
  check.numbers = {{R"(^\s*(\d+) data clusters)", 4085, 65524}};
  const std::string good = "Volume label is KIVO\n   40000 data clusters\nNo files\n";
  EXPECT_EQ(OutsideCheckProblems(check, {0, good}), "");
  EXPECT_NE(OutsideCheckProblems(check, {1, good}), "");
  EXPECT_NE(OutsideCheckProblems(check, {0, "Volume label is KIVO\n   40000 data clusters\n"}), "");
  EXPECT_NE(OutsideCheckProblems(check, {0, good + "an error\n"}), "");
  EXPECT_NE(OutsideCheckProblems(check, {0, "Volume label is NONE\n   40000 data clusters\nNo files\n"}), "");
  EXPECT_NE(OutsideCheckProblems(check, {0, "Volume label is KIVO\n   40000 clusters\nNo files\n"}), "");
  EXPECT_NE(OutsideCheckProblems(check, {0, "Volume label is KIVO\n   99999 data clusters\nNo files\n"}), "");
  check.status = -1;
  EXPECT_EQ(OutsideCheckProblems(check, {3, good}), "");
  check.lines = {"^Volume", "data clusters$", "^No files$"};
  EXPECT_EQ(OutsideCheckProblems(check, {3, good}), "");
  EXPECT_NE(OutsideCheckProblems(check, {3, good + "Bad short file name\n"}), "");
}

}  // namespace
