// The translations as PO files: the project's files pass gettext's own
// check (msgfmt --check, which compares the %-directives of every format
// with the English ones), the template is the English table's, an import
// and an export give each other back, and an import refuses a file that a
// translator left unfinished or that translates an older English text;
// the %-directive check of make-resources stays behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fat_check.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kPo = std::string(KIVO_SOURCE_DIR) + "/resources/po";
const std::string kEnglish = std::string(KIVO_SOURCE_DIR) + "/resources/strings/en.txt";

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

ToolResult Strings(const std::string& arguments) { return RunTool(std::string(KIVO_STRINGS_PATH) + " " + arguments); }

}  // namespace

TEST(Translations, TheProjectsPoFilesPassGettextsCheckAndTheTemplateIsEnglishs) {
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(kPo)) {
    if (entry.path().extension() != ".po") continue;
    ++files;
    const ToolResult r = RunTool(Tool("msgfmt") + " --check --statistics -o /dev/null " + entry.path().string());
    EXPECT_EQ(r.status, 0) << entry.path() << "\n" << r.output;
    // Every message translated: none fuzzy, none left empty.
    EXPECT_EQ(r.output.find("fuzzy"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("untranslated"), std::string::npos) << r.output;
  }
  EXPECT_EQ(files, 14u);
  TempDir dir;
  ASSERT_EQ(Strings("template " + kEnglish + " " + dir.File("t.pot")).status, 0);
  EXPECT_EQ(Read(dir.File("t.pot")), Read(kPo + "/kivotumbra-reset.pot"))
      << "the template lags the English table: kivo-strings template, then msgmerge";
}

TEST(Translations, ImportAndExportGiveEachOtherBack) {
  TempDir dir;
  ASSERT_EQ(Strings("import " + kPo + " " + kEnglish + " " + dir.File("tables")).status, 0);
  ASSERT_EQ(Strings("export " + dir.File("tables") + " " + dir.File("po")).status, 0);
  ASSERT_EQ(Strings("import " + dir.File("po") + " " + kEnglish + " " + dir.File("again")).status, 0);
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(dir.File("tables"))) {
    EXPECT_EQ(Read(entry.path()), Read(fs::path(dir.File("again")) / entry.path().filename())) << entry.path();
    ++compared;
  }
  EXPECT_EQ(compared, 15u);
  // A text's line breaks, tabs and end blanks survive the table form: the
  // usage text (205) carries both.
  const std::string de = Read(dir.File("tables/de.txt"));
  EXPECT_NE(de.find("205 = Aufruf: %s [-%s]"), std::string::npos);
  EXPECT_NE(de.find("\\n\\n-%s\\tdie Wiederherstellung sofort beginnen"), std::string::npos);
}

TEST(Translations, AnUnfinishedOrOutdatedPoFileIsRefused) {
  const std::string de = Read(kPo + "/de.po");
  const std::string entry = "msgctxt \"677\"\nmsgid \"The restore failed at the step \\\"%s\\\".\"\n";
  ASSERT_NE(de.find(entry), std::string::npos);
  struct Case {
    const char* what;
    std::string po;
    int importStatus;
    const char* says;
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string copy = de;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  const Case cases[] = {
      {"fuzzy", replaced("#, c-format\n" + entry, "#, fuzzy, c-format\n" + entry), 1, "677 is marked fuzzy"},
      {"older English", replaced("at the step \\\"%s\\\".\"\nmsgstr", "in the step \\\"%s\\\".\"\nmsgstr"), 1,
       "677 translates an older English text"},
      {"empty", replaced("msgstr \"Die Wiederherstellung ist beim Schritt \\\"%s\\\" gescheitert.\"", "msgstr \"\""), 1,
       "677 is not translated"},
      {"missing", replaced(entry, "msgctxt \"99999\"\nmsgid \"x\"\n"), 1, "99999 is not in the English table"},
      {"no key", replaced(entry, "msgid \"The restore failed at the step \\\"%s\\\".\"\n"), 1,
       "a message without its key"},
      {"broken", replaced(entry, "msgctxt \"677\n"), 1, "de.po"},
      // Imported, but make-resources refuses its %-directives.
      {"directives", replaced("beim Schritt \\\"%s\\\" gescheitert", "beim Schritt gescheitert"), 0, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir.File("po"));
    Write(dir.File("po/de.po"), c.po);
    const ToolResult r = Strings("import " + dir.File("po") + " " + kEnglish + " " + dir.File("tables"));
    EXPECT_EQ(r.status, c.importStatus) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_EQ(fs::exists(dir.File("tables/de.txt")), c.importStatus == 0) << c.what;
    if (c.importStatus != 0) continue;
    const ToolResult built =
        RunTool(std::string(KIVO_MAKE_RESOURCES_PATH) + " " + dir.File("tables") + " " + dir.File("out"));
    EXPECT_NE(built.status, 0) << c.what;
    EXPECT_NE(built.output.find("id 677 does not have the %-directives of the English text"), std::string::npos)
        << built.output;
    // gettext's own check says the same.
    EXPECT_NE(RunTool(Tool("msgfmt") + " --check -o /dev/null " + dir.File("po/de.po")).status, 0) << c.what;
  }
}
