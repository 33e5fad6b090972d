/*
 * Checks how a command line, given as one string or as split arguments, turns into the flags, log
 * file name and status of CStCmdLineProcessor. The processor takes its option words from the
 * resource manager set in the configuration, so a test installs one before it parses. The cases
 * run English, German, Russian and made-up Greek words and cover mixed case, missing names and
 * option words hidden in paths.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/st_cmd_line_processor.h"
#include "app/st_resource.h"
#include "platform/text.h"
#include "updater/st_updater.h"

namespace {

class CommandLine : public ::testing::Test {
 protected:
  // The body runs once all members exist, so resource is complete when config gets its address.
  // updater and resource are declared after config because they take its pointer, and they are
  // destroyed before it.
  CommandLine() { config.SetResourceManager(&resource); }
  CStConfigInfo config;
  CStUpdater updater{&config};
  CStResource resource{&config, 0x0409};
};

// The eight flags are positional, in the order ExpectParsed reads them. In the -unattended row the
// first three are true: automatic restore, the third flag and the suppressed media table message.
struct Case {
  const wchar_t* line;
  StStatus status;
  bool automatic, third, mediaTable, logging, english, usage, fourth, fat16;
  const wchar_t* logFile;
};

// Parses the case's line and checks every answer of the processor.
void ExpectParsed(CStConfigInfo& config, const Case& c) {
  // Each case gets a processor of its own, so the flags start afresh. A line that fails is still
  // checked in full, as -log without a name must report Logging all the same.
  CStCmdLineProcessor p(&config, c.line);
  const std::string what = plat::WideToUtf8(c.line);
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

TEST_F(CommandLine, TheOptions) {
  // An option needs its "-" but may sit inside a token: xx-fat16yy counts, fat16 does not. The
  // token after -log is the file name, whatever it looks like, so -log -help asks for no help. In
  // -log english -log run.txt the first name also switches the English log on, and the second
  // replaces it as the name. The word english without a log option changes nothing.
  const Case cases[] = {
      {L"", ST_OK, false, false, false, false, false, false, false, false, L""},
      {L"   ", ST_OK, false, false, false, false, false, false, false, false, L""},
      {L"-FAT16", ST_OK, false, false, false, false, false, false, false, true, L""},
      {L"xx-fat16yy", ST_OK, false, false, false, false, false, false, false, true, L""},
      {L"fat16", ST_OK, false, false, false, false, false, false, false, false, L""},
      {L"-unattended", ST_OK, true, true, true, false, false, false, false, false, L""},
      {L"-AutoRestore", ST_OK, true, false, false, false, false, false, false, false, L""},
      {L"-nowait -nomediamessage", ST_OK, false, true, true, false, false, false, false, false, L""},
      {L"-help", ST_OK, false, false, false, false, false, true, false, false, L""},
      {L"-verbose", ST_OK, false, false, false, false, false, false, true, false, L""},
      {L"-log", ST_ERR_COMMAND_LINE, false, false, false, true, false, false, false, false, L""},
      {L"-log   ", ST_ERR_COMMAND_LINE, false, false, false, true, false, false, false, false, L""},
      {L"-log Run.TXT", ST_OK, false, false, false, true, false, false, false, false, L"Run.TXT"},
      {L"-log:/var/log/Run.log -autorestore", ST_OK, true, false, false, true, false, false, false, false,
       L"/var/log/Run.log"},
      {L"-log english run.txt", ST_OK, false, false, false, true, true, false, false, false, L"english"},
      {L"-log english -log run.txt", ST_OK, false, false, false, true, true, false, false, false, L"run.txt"},
      {L"-log run.txt english", ST_OK, false, false, false, true, true, false, false, false, L"run.txt"},
      {L"english", ST_OK, false, false, false, false, false, false, false, false, L""},
      {L"-autorestore  -fat16   -help", ST_OK, true, false, false, false, false, true, false, true, L""},
      // "/" begins a path, never an option.
      {L"/FAT16 /help /autorestore /unattended /log", ST_OK, false, false, false, false, false, false, false, false,
       L""},
      {L"-log /tmp/fat16.txt", ST_OK, false, false, false, true, false, false, false, false, L"/tmp/fat16.txt"},
      {L"-log /srv/help/run.log", ST_OK, false, false, false, true, false, false, false, false,
       L"/srv/help/run.log"},
      // The log file's own token is not an option, even with "-" in it.
      {L"-log /srv/x-help/a-fat16-unattended-verbose.log", ST_OK, false, false, false, true, false, false, false, false,
       L"/srv/x-help/a-fat16-unattended-verbose.log"},
      {L"-log -help", ST_OK, false, false, false, true, false, false, false, false, L"-help"},
      {L"-log:/tmp/x-fat16.log -nowait", ST_OK, false, true, false, true, false, false, false, false,
       L"/tmp/x-fat16.log"},
      {L"-log /home/English/run-english.log", ST_OK, false, false, false, true, false, false, false, false,
       L"/home/English/run-english.log"},
      // The name follows the log option, not the first "log" in a path.
      {L"/srv/catalog/x -log run.txt", ST_OK, false, false, false, true, false, false, false, false, L"run.txt"},
      {L"-LOG ENGLISH", ST_OK, false, false, false, true, true, false, false, false, L"ENGLISH"},
      {L"-Log english -LOG /Logs/Run.log -fat16", ST_OK, false, false, false, true, true, false, false, true,
       L"/Logs/Run.log"},
      {L"-help -log", ST_ERR_COMMAND_LINE, false, false, false, true, false, true, false, false, L""},
  };
  for (const Case& c : cases) ExpectParsed(config, c);
}

TEST_F(CommandLine, TheUsageTextShowsTheWords) {
  CStCmdLineProcessor p(&config, L"");
  std::wstring usage;
  ASSERT_EQ(p.UsageText(usage), ST_OK);
  EXPECT_EQ(usage.rfind(L"Usage: StUpdaterApp.exe [-autorestore] [-nowait] [-nomediamessage] [-unattended]", 0), 0u);
  for (const wchar_t* word : {L"-log file", L"-help", L"-verbose", L"-fat16", L"-unattended\tthe same as "
                                                                              L"-autorestore -nowait -nomediamessage"})
    EXPECT_NE(usage.find(word), std::wstring::npos) << std::string(word, word + wcslen(word));
  // A percent sign left over would mean a placeholder was not filled in.
  EXPECT_EQ(usage.find(L"%"), std::wstring::npos);
}

TEST_F(CommandLine, TheWordsFollowTheLanguage) {
  CStResource german(&config, 0x0407);
  config.SetResourceManager(&german);
  std::wstring word;
  // The option is spelled from the loaded text 198, so the test does not depend on the German word
  // itself; -fat16 works beside it.
  german.LoadText(198, word, false);
  CStCmdLineProcessor p(&config, L"-" + word + L" x.txt -fat16");
  EXPECT_TRUE(p.Logging());
  EXPECT_EQ(p.LogFileName(), L"x.txt");
  EXPECT_TRUE(p.IsFat16Forced());
}

// Words of scripts whose capitals the "C" locale does not lower-case.
TEST_F(CommandLine, RussianWordsInAnyCase) {
  CStResource russian(&config, 0x0419);
  ASSERT_EQ(russian.GetStatus(), ST_OK);
  config.SetResourceManager(&russian);
  // -АвтоНомно sets the same three flags as -unattended. In the last row the English words are
  // unknown to the Russian library and are passed over without an error.
  const Case cases[] = {
      {L"-ЖУРНАЛ /tmp/Отчёт-справка.TXT -Справка -FAT16", ST_OK, false, false, false, true, false, true, false, true,
       L"/tmp/Отчёт-справка.TXT"},
      {L"-АвтоНомно", ST_OK, true, true, true, false, false, false, false, false, L""},
      {L"-журнал АНГЛИЙСКИЙ -Журнал run.log", ST_OK, false, false, false, true, true, false, false, false, L"run.log"},
      {L"-log x.txt -help", ST_OK, false, false, false, false, false, false, false, false, L""},  // English words
  };
  for (const Case& c : cases) ExpectParsed(config, c);
}

// Greek has no library of its own (a Greek system gets English), so the
// words come from a library made for the test, written with capitals too.
class GreekWords : public CStBaseToResource {
 public:
  StStatus DeviceErrorText(std::uint32_t, std::wstring& text, bool) override {
    text.clear();
    return ST_ERR_STRING_NOT_FOUND;
  }
  // The named ids give the words for the log option, automatic restore, help and the English log.
  // The other ids get a word with their number, such as λέξη199, so no two options share one.
  StStatus LoadTextW(std::uint32_t id, std::wstring& text) override {
    switch (id) {
      case 198: text = L"Καταγραφή"; break;
      case 200: text = L"ΑΜΕΣΩΣ"; break;
      case 206: text = L"βοήθεια"; break;
      case 625: text = L"Αγγλικά"; break;
      default: text = L"λέξη" + std::to_wstring(id); break;
    }
    return ST_OK;
  }
};

TEST(CommandLineGreek, WordsMatchWhateverTheirCase) {
  CStConfigInfo config;
  GreekWords greek;
  config.SetResourceManager(&greek);
  // Case differs both ways: the library's ΑΜΕΣΩΣ is typed in small letters, its βοήθεια with
  // capitals. The typed word ends in σ, the plain small form of Σ, not in the final form ς. The
  // path keeps its own capitals.
  CStCmdLineProcessor p(&config, L"-ΚΑΤΑΓΡΑΦΉ /var/Ημερολόγιο.log -ΒοΉθεια -αμεσωσ");
  EXPECT_EQ(p.GetStatus(), ST_OK);
  EXPECT_TRUE(p.Logging());
  EXPECT_EQ(p.LogFileName(), L"/var/Ημερολόγιο.log");
  EXPECT_TRUE(p.Usage());
  EXPECT_TRUE(p.AutomaticRestore());
  EXPECT_FALSE(p.EnglishLog());
  // ΑΓΓΛΙΚΆ is first taken as the file name and also sets the English log; the second log option
  // replaces the name.
  CStCmdLineProcessor english(&config, L"-καταγραφή ΑΓΓΛΙΚΆ -Καταγραφή run.log");
  EXPECT_TRUE(english.EnglishLog());
  EXPECT_EQ(english.LogFileName(), L"run.log");
  // A slash opens a path for Greek words too, so neither one counts.
  CStCmdLineProcessor slash(&config, L"/ΚΑΤΑΓΡΑΦΉ x /βοήθεια");
  EXPECT_FALSE(slash.Logging());
  EXPECT_FALSE(slash.Usage());
}

}  // namespace

// The arguments as the shell split them: a log file name with blanks and
// capitals is one argument, kept whole and as typed, and no option word
// inside it counts.
TEST_F(CommandLine, ArgumentsKeepALogFileWithBlanksWhole) {
  struct ArgumentCase {
    std::vector<std::wstring> arguments;
    StStatus status;
    bool logging, english, fat16, automatic;
    const wchar_t* logFile;
  };
  // Unlike in a single line, a blank does not end the name: the whole argument after -log belongs
  // to it, and the -fat16 inside sets no flag. With -log=Run Log.txt the name is the rest of the
  // same argument. An empty argument is no name and fails like a missing one.
  const ArgumentCase cases[] = {
      {{}, ST_OK, false, false, false, false, L""},
      {{L"-log", L"/tmp/My Logs/Run -fat16 -autorestore.TXT"}, ST_OK, true, false, false, false,
       L"/tmp/My Logs/Run -fat16 -autorestore.TXT"},
      {{L"-LOG", L"Run Log.txt", L"english", L"-fat16"}, ST_OK, true, true, true, false, L"Run Log.txt"},
      {{L"-log=Run Log.txt", L"-autorestore"}, ST_OK, true, false, false, true, L"Run Log.txt"},
      {{L"-log", L"english", L"-log", L"Two Words.log"}, ST_OK, true, true, false, false, L"Two Words.log"},
      {{L"-fat16", L"-log"}, ST_ERR_COMMAND_LINE, true, false, true, false, L""},
      {{L"-log", L""}, ST_ERR_COMMAND_LINE, true, false, false, false, L""},
  };
  for (const ArgumentCase& c : cases) {
    CStCmdLineProcessor p(&config, c.arguments);
    std::string what;
    // The brackets show in a failure message where one argument ends, which blanks alone would
    // not.
    for (const std::wstring& a : c.arguments) what += "[" + plat::WideToUtf8(a) + "]";
    EXPECT_EQ(p.GetStatus(), c.status) << what;
    EXPECT_EQ(p.Logging(), c.logging) << what;
    EXPECT_EQ(p.EnglishLog(), c.english) << what;
    EXPECT_EQ(p.IsFat16Forced(), c.fat16) << what;
    EXPECT_EQ(p.AutomaticRestore(), c.automatic) << what;
    EXPECT_EQ(p.LogFileName(), c.logFile) << what;
  }
}
