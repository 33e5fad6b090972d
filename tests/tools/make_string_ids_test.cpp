// The generators of the string tables: make-string-ids writes the constants
// from the English table and refuses a table whose names would make a wrong
// header; make-resources keeps the names to English.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

// status is the tool's exit code, or -1 when it could not be started or a signal ended it. output
// holds what it wrote to both streams.
struct ToolRun {
  int status;
  std::string output;
};

// The shell gets the command as it stands, so the paths in it must not need quoting. Error
// messages go to stderr; 2>&1 brings them into the pipe so that the tests can search them.
ToolRun Tool(const std::string& command) {
  ToolRun run{-1, ""};
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // The output is read to its end before pclose, or a tool with much to say would still be writing
  // when the pipe closes. Lines longer than 1023 characters arrive in pieces and are joined again.
  char buffer[1024];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  // pclose gives a wait status, not an exit code: exit 1 arrives as 256, and WEXITSTATUS turns it
  // back into 1.
  const int status = pipe ? ::pclose(pipe) : -1;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A missing file reads as an empty string, so a search in it fails the test instead of crashing
// it.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A second call with the same dir replaces en.txt and runs the tool over the header of the first
// run, which the rewrite test relies on.
ToolRun MakeStringIds(const TempDir& dir, const std::string& table) {
  dir.Write("en.txt", table);
  return Tool(std::string(KIVO_MAKE_STRING_IDS_PATH) + " " + dir.File("en.txt") + " " + dir.File("out/core/string_ids.h"));
}

TEST(MakeStringIds, WritesOneConstantPerNamedId) {
  TempDir dir;
  // The comment, the blank line and the line with @ stand between the two ids to show that none of
  // them ends the table or shifts an id.
  const ToolRun run = MakeStringIds(dir, "# a comment\n130 IDS_NO_PLAYER = No player.\n\n@device-error = {text} ({code})\n"
                                     "171 IDS_ERASE_DRIVE = Erasing %s\n");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string header = Read(dir.File("out/core/string_ids.h"));
  EXPECT_NE(header.find("inline constexpr std::uint32_t IDS_NO_PLAYER = 130;"), std::string::npos) << header;
  EXPECT_NE(header.find("inline constexpr std::uint32_t IDS_ERASE_DRIVE = 171;"), std::string::npos) << header;
  // Besides the constants, the header pairs each constant with its own name as a string.
  EXPECT_NE(header.find("{IDS_ERASE_DRIVE, \"IDS_ERASE_DRIVE\"}"), std::string::npos) << header;
  EXPECT_EQ(header.find("device-error"), std::string::npos);
}

// A text edited without its id or name changing leaves the header as it was,
// so that nothing is rebuilt; a new name rewrites it.
TEST(MakeStringIds, RewritesTheHeaderOnlyWhenItChanges) {
  TempDir dir;
  ASSERT_EQ(MakeStringIds(dir, "130 IDS_NO_PLAYER = No player.\n").status, 0);
  const std::string path = dir.File("out/core/string_ids.h");
  // The header is set an hour back because a second run could fall into the same tick of the file
  // clock, and a rewrite would then go unseen.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(path, old);
  ASSERT_EQ(MakeStringIds(dir, "130 IDS_NO_PLAYER = No player was found.\n").status, 0);
  EXPECT_EQ(std::filesystem::last_write_time(path), old);
  // The id and the text are those of the run before; only the name differs, so the name alone must
  // cause the rewrite.
  ASSERT_EQ(MakeStringIds(dir, "130 IDS_PLAYER_MISSING = No player was found.\n").status, 0);
  EXPECT_NE(std::filesystem::last_write_time(path), old);
  EXPECT_NE(Read(path).find("IDS_PLAYER_MISSING = 130;"), std::string::npos);
}

TEST(MakeStringIds, RefusesTablesThatWouldMakeAWrongHeader) {
  struct Case {
    const char* what;
    std::string table;
    std::string message;
  };
  // The first case also pins the place given in the message: the nameless id 171 stands on the
  // second line, hence en.txt:2. The last case has no faulty line at all, yet a table without ids
  // is refused too.
  const Case cases[] = {
      {"an id without a name", "130 IDS_NO_PLAYER = a\n171 = b\n", "en.txt:2: id 171 has no name"},
      {"a name given twice", "130 IDS_A = a\n171 IDS_A = b\n", "name IDS_A given twice"},
      {"an id given twice", "130 IDS_A = a\n130 IDS_B = b\n", "id 130 given twice"},
      {"a name in lower case", "130 IDS_no_player = a\n", "not a name"},
      {"a name without its prefix", "130 NO_PLAYER = a\n", "not a name"},
      {"a name of two words", "130 IDS_A IDS_B = a\n", "not a name"},
      {"not an id", "13x IDS_A = a\n", "not an id"},
      {"no text sign", "130 IDS_A a\n", "expected"},
      {"no ids", "# nothing\n", "names no id"},
  };
  for (const Case& c : cases) {
    // Each case has a fresh directory, so a header found there could only come from its own
    // refused run.
    TempDir dir;
    const ToolRun run = MakeStringIds(dir, c.table);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/core/string_ids.h"))) << c.what;
  }
}

// Names belong to the English table alone, once each.
TEST(MakeResources, KeepsNamesToTheEnglishTable) {
  // These entries and the words below fill up both tables of every case. The first case builds
  // with them, so the other cases can fail only by the names put in front.
  const std::string device =
      "@device-error = {text} (device error 0x{code}).\n@device-category 00 = a\n@device-category 01 = b\n"
      "@device-category 02 = c\n@device-category 03 = d\n@device-category 04 = e\n@device-category 05 = f\n"
      "@device-category 06 = g\n@device-category 07 = h\n@device-category 08 = i\n";
  const std::string words = "198 = log\n199 = unattended\n200 = autorestore\n201 = nowait\n202 = nomediamessage\n"
                            "204 = verbose\n206 = help\n625 = english\n";
  struct Case {
    const char* what;
    std::string english;
    std::string german;
    int status;
    std::string message;
  };
  // Where id 171 is used, both languages carry one %s, so that the check of the directives has
  // nothing to refuse and the name is the only fault.
  const Case cases[] = {
      {"named English", "130 IDS_NO_PLAYER = No player.\n" + words + device, "130 = Kein Player.\n" + words + device, 0,
       ""},
      {"a name in a translation", "130 IDS_NO_PLAYER = No player.\n" + words + device,
       "130 IDS_NO_PLAYER = Kein Player.\n" + words + device, 1, "only the English table names its ids"},
      {"an English name twice", "130 IDS_A = No player.\n171 IDS_A = Erasing %s\n" + words + device,
       "130 = K.\n171 = L %s\n" + words + device, 1, "name IDS_A given twice"},
      {"a malformed English name", "130 ids_a = No player.\n" + words + device, "130 = K.\n" + words + device, 1,
       "not a name"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("en.txt", c.english);
    dir.Write("de.txt", c.german);
    const ToolRun run =
        Tool(std::string(KIVO_MAKE_RESOURCES_PATH) + " " + dir.Path().string() + " " + dir.File("out"));
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
    // The good case has no message to look for; its exit code and the built file are its proof.
    if (!c.message.empty()) {
      EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
    }
    // A refused table must leave no German resource file behind, and a good one must produce it.
    EXPECT_EQ(std::filesystem::exists(dir.File("out/de.lproj/res.dll")), c.status == 0) << c.what;
  }
}

}  // namespace
