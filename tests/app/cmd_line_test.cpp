#include <gtest/gtest.h>

#include "app/st_cmd_line_processor.h"
#include "app/st_resource.h"
#include "updater/st_updater.h"

namespace {

class CommandLine : public ::testing::Test {
 protected:
  CommandLine() { config.SetResourceManager(&resource); }
  CStConfigInfo config;
  CStUpdater updater{&config};
  CStResource resource{&config, 0x0409};
};

struct Case {
  const wchar_t* line;
  StStatus status;
  bool automatic, third, mediaTable, logging, english, usage, fourth, fat16;
  const wchar_t* logFile;
};

TEST_F(CommandLine, TheOptions) {
  const Case cases[] = {
      {L"", ST_OK, false, false, false, false, false, false, false, false, L""},
      {L"   ", ST_OK, false, false, false, false, false, false, false, false, L""},
      {L"/FAT16", ST_OK, false, false, false, false, false, false, false, true, L""},
      {L"xx-fat16yy", ST_OK, false, false, false, false, false, false, false, true, L""},
      {L"fat16", ST_OK, false, false, false, false, false, false, false, false, L""},
      {L"-unattended", ST_OK, true, true, true, false, false, false, false, false, L""},
      {L"/AutoRestore", ST_OK, true, false, false, false, false, false, false, false, L""},
      {L"-nowait -nomediamessage", ST_OK, false, true, true, false, false, false, false, false, L""},
      {L"-help", ST_OK, false, false, false, false, false, true, false, false, L""},
      {L"-verbose", ST_OK, false, false, false, false, false, false, true, false, L""},
      {L"-log", ST_ERR_COMMAND_LINE, false, false, false, true, false, false, false, false, L""},
      {L"-log   ", ST_ERR_COMMAND_LINE, false, false, false, true, false, false, false, false, L""},
      {L"-log Run.TXT", ST_OK, false, false, false, true, false, false, false, false, L"run.txt"},
      {L"/log:c:\\logs\\run.log -autorestore", ST_OK, true, false, false, true, false, false, false, false,
       L"c:\\logs\\run.log"},
      {L"-log english run.txt", ST_OK, false, false, false, true, true, false, false, false, L"english"},
      {L"-log english -log run.txt", ST_OK, false, false, false, true, true, false, false, false, L"run.txt"},
      {L"-log run.txt english", ST_OK, false, false, false, true, true, false, false, false, L"run.txt"},
      {L"english", ST_OK, false, false, false, false, false, false, false, false, L""},
      {L"-autorestore  -fat16   -help", ST_OK, true, false, false, false, false, true, false, true, L""},
  };
  for (const Case& c : cases) {
    CStCmdLineProcessor p(&config, c.line);
    const std::string what(c.line, c.line + wcslen(c.line));
    EXPECT_EQ(p.GetStatus(), c.status) << what;
    EXPECT_EQ(p.AutomaticRestore(), c.automatic) << what;
    EXPECT_EQ(p.ThirdFlag(), c.third) << what;
    EXPECT_EQ(p.MediaTableMessageSuppressed(), c.mediaTable) << what;
    EXPECT_EQ(p.Logging(), c.logging) << what;
    EXPECT_EQ(p.EnglishLog(), c.english) << what;
    EXPECT_EQ(p.Usage(), c.usage) << what;
    EXPECT_EQ(p.FourthFlag(), c.fourth) << what;
    EXPECT_EQ(p.IsFat16Forced(), c.fat16) << what;
    EXPECT_EQ(p.LogFileName(), c.logFile) << what;
  }
}

TEST_F(CommandLine, TheUsageTextShowsTheWords) {
  CStCmdLineProcessor p(&config, L"");
  std::wstring usage;
  ASSERT_EQ(p.UsageText(usage), ST_OK);
  EXPECT_EQ(usage.rfind(L"Usage: StUpdaterApp.exe [-autorestore] [-nowait] [-nomediamessage] [-unattended]", 0), 0u);
  for (const wchar_t* word : {L"-log file", L"-help", L"-verbose", L"-fat16", L"-unattended\tthe same as "
                                                                              L"-autorestore -nowait -nomediamessage"})
    EXPECT_NE(usage.find(word), std::wstring::npos) << std::string(word, word + wcslen(word));
  EXPECT_EQ(usage.find(L"%"), std::wstring::npos);
}

TEST_F(CommandLine, TheWordsFollowTheLanguage) {
  CStResource german(&config, 0x0407);
  config.SetResourceManager(&german);
  std::wstring word;
  german.LoadText(198, word, false);
  CStCmdLineProcessor p(&config, L"-" + word + L" x.txt /fat16");
  EXPECT_TRUE(p.Logging());
  EXPECT_EQ(p.LogFileName(), L"x.txt");
  EXPECT_TRUE(p.IsFat16Forced());
}

}  // namespace
