#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/factory_log.h"
#include "app/st_logger.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sim/simulated_machine.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

// Binary mode keeps the carriage returns that Lines splits on. A file that cannot be opened reads
// as empty text.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at CR LF only. Empty lines in the middle are kept, but a final line end adds none:
// "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The run log's lines: each ends with a line feed alone, as Linux text does.
std::vector<std::string> RunLogLines(const std::string& text) {
  std::vector<std::string> lines;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST(RunLog, TwoRunsAppendInOrderAndDetailsSpanTwoLines) {
  TempDir dir;
  const std::wstring file = plat::Utf8ToWide(dir.Path().string() + "\\run.log");
  {
    CStLogger first(file);
    ASSERT_EQ(first.GetStatus(), ST_OK);
    EXPECT_EQ(first.Write(L"Restore started"), ST_OK);
    EXPECT_EQ(first.Write(L"Opening the player's drive"), ST_OK);
  }
  {
    CStLogger second(file);
    EXPECT_EQ(second.Write(std::wstring(L"The player could not be restored.") + kLogLineEnd +
                           L"The player reported: \u00e9"),
              ST_OK);
  }
  const std::vector<std::string> lines = RunLogLines(ReadAll(dir.File("run.log")));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(": Restore started"), std::string::npos);
  EXPECT_NE(lines[1].find(": Opening the player's drive"), std::string::npos);
  EXPECT_NE(lines[2].find(": The player could not be restored."), std::string::npos);
  EXPECT_EQ(lines[3], "The player reported: \xc3\xa9");  // the inner line break is kept
  // Entries of the same second carry the same time stamp.
  EXPECT_EQ(lines[0].substr(0, lines[0].find(": Restore")), lines[1].substr(0, lines[1].find(": Opening")));
}

TEST(RunLog, AFileThatCannotBeOpenedDropsEveryEntry) {
  TempDir dir;
  CStLogger logger(plat::Utf8ToWide(dir.File("missing/folder/run.log")));
  EXPECT_EQ(logger.GetStatus(), ST_ERR_FILE_OPEN);
  EXPECT_EQ(logger.Write(L"dropped"), ST_ERR_FILE_OPEN);
  EXPECT_EQ(logger.SystemReasonCode(), ENOENT);
}

// A line the file does not take (a device that is always full) is a
// failure with the system's reason, not a line silently lost.
TEST(RunLog, ALineThatCannotBeWrittenIsAFailure) {
  CStLogger logger(L"/dev/full");
  ASSERT_EQ(logger.GetStatus(), ST_OK);
  EXPECT_EQ(logger.Write(L"Restore started"), ST_ERR_FILE_WRITE);
  EXPECT_EQ(logger.SystemReasonCode(), ENOSPC);
}

class FactoryLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFactoryLog(); }
  void TearDown() override {
    // The path has to be fetched before the reset, which lets the log be named anew.
    const std::string path = FactoryLogPath();
    if (!path.empty()) plat::DeleteFileA(path.c_str());
    ResetFactoryLog();
  }
  // Call this before NameFactoryLog, as the tests do. A failed assertion in here leaves only this
  // helper, not the test that called it.
  void Enable(plat::DWORD value) {
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, L"Software\\Orvex Computer, Inc.\\Kivo", 0, nullptr, 0,
                                    plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              plat::ERROR_SUCCESS);
    plat::RegSetValueExW(key, L"EnablePerformanceLogging", 0, plat::REG_DWORD,
                         reinterpret_cast<const plat::BYTE*>(&value), 4);
    plat::RegCloseKey(key);
  }
  // Must be declared before the member below, which refers to it and is destroyed first.
  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed{machine};
};

TEST_F(FactoryLogTest, OffUnlessTheMachineSaysSo) {
  NameFactoryLog("FactoryUpdaterLog.txt");
  EXPECT_EQ(FactoryLogPath(), "");
  FactoryLog("nothing %d", 1);
  // A value of 0 counts like an absent one: the path stays empty.
  Enable(0);
  NameFactoryLog("FactoryUpdaterLog.txt");
  EXPECT_EQ(FactoryLogPath(), "");
}

// The log goes to the user's state folder ($XDG_STATE_HOME), into a folder
// of the program's own that only the user can enter.
TEST_F(FactoryLogTest, DumpsIntoTheUsersStateFolder) {
  TempDir state;
  test_host::SetVariable("XDG_STATE_HOME", state.Path());
  Enable(1);
  NameFactoryLog("FactoryUpdaterLog.txt");
  const std::string path = FactoryLogPath();
  ASSERT_NE(path, "");
  EXPECT_EQ(path, state.File("kivotumbra-reset/pref_FactoryUpdaterLog.txt"));
  EXPECT_EQ(std::filesystem::status(state.File("kivotumbra-reset")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  NameFactoryLog("Other.txt");
  EXPECT_EQ(FactoryLogPath(), path);  // named once per run

  std::uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
  FactoryLog("First 512 bytes of extra.bin:\r\n");
  FactoryHexDump(bytes, 20);
  FactoryHexDump(bytes, 0);
  FactoryHexDump(bytes, -3);
  const std::string file = plat::HostPath(std::string_view(path));
  std::vector<std::string> lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "First 512 bytes of extra.bin:");
  EXPECT_EQ(lines[1], "");  // the heading's own line end, then the entry's
  EXPECT_EQ(lines[2].size(), 96u);
  EXPECT_EQ(lines[2].substr(0, 18), "0x00, 0x11, 0x22, ");
  EXPECT_EQ(lines[3], "0x10, 0x21, 0x32, 0x43, ");

  // A new run replaces the file with its first entry.
  ResetFactoryLog();
  NameFactoryLog("FactoryUpdaterLog.txt");
  FactoryLog("second run");
  EXPECT_EQ(Lines(ReadAll(file)), std::vector<std::string>{"second run"});
  test_host::UnsetVariable("XDG_STATE_HOME");
}

}  // namespace
