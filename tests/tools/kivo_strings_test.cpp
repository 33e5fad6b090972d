// The translations as PO files: the project's files pass gettext's own
// check (msgfmt --check, which compares the %-directives of every format
// with the English ones), the template is the English table's, an import
// and an export give each other back, and an import refuses a file that a
// translator left unfinished or that translates an older English text;
// the %-directive check of make-resources stays behind it. The resource
// scripts it writes for the Windows build, compiled by mingw's resource
// compiler and linked as a DLL, give the texts of make-resources' libraries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <map>

#include "app/language.h"
#include "app/resource_library.h"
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

// The language identifier of a resource script's LANGUAGE line, -1 without one.
long ScriptLanguage(const std::string& script) {
  unsigned primary = 0, sub = 0;
  const std::size_t at = script.find("\nLANGUAGE ");
  if (at == std::string::npos || std::sscanf(script.c_str() + at, "\nLANGUAGE %x, %x", &primary, &sub) != 2) return -1;
  return static_cast<long>(primary | (sub << 10));
}

// mingw's resource compiler and linker, when this machine has them (the
// Windows build's packages).
bool HaveMingw() {
  return ::access("/usr/bin/x86_64-w64-mingw32-windres", X_OK) == 0 &&
         ::access("/usr/bin/x86_64-w64-mingw32-g++-posix", X_OK) == 0;
}

// A script compiled and linked as the Windows build does; the DLL's path.
std::string CompileLibrary(const std::string& script, const std::string& dll) {
  const ToolResult rc = RunTool("/usr/bin/x86_64-w64-mingw32-windres -O coff -i " + script + " -o " + dll + ".obj");
  EXPECT_EQ(rc.status, 0) << script << "\n" << rc.output;
  const ToolResult link =
      RunTool("/usr/bin/x86_64-w64-mingw32-g++-posix -shared -nostdlib -s -Wl,-e,0 -o " + dll + " " + dll + ".obj");
  EXPECT_EQ(link.status, 0) << script << "\n" << link.output;
  return dll;
}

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

TEST(Translations, ResourceScriptsHoldTheLibrariesTextsInTheirLanguages) {
  TempDir dir;
  ASSERT_EQ(Strings(std::string("rc ") + KIVO_STRINGS_DIR + " " + dir.File("rc")).status, 0);
  std::size_t scripts = 0;
  for (const auto& entry : fs::directory_iterator(dir.File("rc"))) {
    const std::string language = entry.path().stem().string();
    const std::string script = Read(entry.path());
    ++scripts;
    // The language the program looks for in this folder.
    const long id = ScriptLanguage(script);
    ASSERT_GT(id, 0) << language;
    EXPECT_EQ(LanguageFolder(static_cast<std::uint16_t>(id)), language + ".lproj") << language;
    EXPECT_EQ(script.find("#pragma code_page(65001)"), script.find("#pragma")) << language;
  }
  EXPECT_EQ(scripts, 15u);
  const std::string de = Read(dir.File("rc/de.rc"));
  // Quotes doubled, backslashes, line breaks and tabs escaped; a device error composed.
  EXPECT_NE(de.find("  677, \"Die Wiederherstellung ist beim Schritt \"\"%s\"\" gescheitert.\""), std::string::npos);
  EXPECT_NE(de.find("\\n\\n-%s\\tdie Wiederherstellung sofort beginnen"), std::string::npos);
  EXPECT_NE(de.find("\n  421, \""), std::string::npos);

  // The executable's own tables: eight languages.
  ASSERT_EQ(Strings("exe-rc " + dir.File("exe/exe_strings.rc")).status, 0);
  const std::string exe = Read(dir.File("exe/exe_strings.rc"));
  std::size_t languages = 0;
  for (std::size_t at = exe.find("\nLANGUAGE "); at != std::string::npos; at = exe.find("\nLANGUAGE ", at + 1)) ++languages;
  EXPECT_EQ(languages, 8u);
  EXPECT_NE(exe.find("LANGUAGE 0x04, 0x01\nSTRINGTABLE"), std::string::npos);  // 1028, traditional Chinese
  EXPECT_NE(exe.find("  61, \"Unable to load resource dll: %s\""), std::string::npos);
  EXPECT_NE(exe.find("  64, \"&Ja\""), std::string::npos);

  if (!HaveMingw()) GTEST_SKIP() << "no mingw resource compiler here (scripts/packages-windows.txt) to compile them";
  // Compiled and linked, each library says what make-resources' says.
  for (const auto& entry : fs::directory_iterator(dir.File("rc"))) {
    const std::string language = entry.path().stem().string();
    std::uint32_t error = 0;
    const auto built = ResourceLibrary::Load(CompileLibrary(entry.path().string(), dir.File(language + ".dll")), &error);
    ASSERT_TRUE(built) << language << ": " << error;
    const auto made = ResourceLibrary::Load(
        fs::path(KIVO_RESTORE_PATH).parent_path().string() + "/" + kResourceFolder + "/" + language + ".lproj/res.dll",
        &error);
    ASSERT_TRUE(made) << language;
    EXPECT_EQ(built->TextCount(), made->TextCount()) << language;
    for (std::uint32_t id = 0; id < 2000; ++id) {
      std::wstring a, b;
      EXPECT_EQ(built->Find(id, &a), made->Find(id, &b)) << language << " " << id;
      EXPECT_EQ(a, b) << language << " " << id;
    }
  }
  const ToolResult exeObject =
      RunTool("/usr/bin/x86_64-w64-mingw32-windres -O coff -i " + dir.File("exe/exe_strings.rc") + " -o " + dir.File("exe.obj"));
  EXPECT_EQ(exeObject.status, 0) << exeObject.output;
}
