// kivo-restore --all on several emulated players at once, in mixed states
// and with faults: each player is restored by a process of its own, one that
// fails is only its own line of the summary (named, with why), the others
// are restored all the same (their data drives pass fsck.fat), and the exit
// status is 0 only when every one was restored. One --yes covers them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/fat_check.h"
#include "support/player_check.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

ToolResult Emu(const std::string& arguments) { return RunTool(std::string(KIVO_EMU_PATH) + " " + arguments); }

// What fsck.fat -n says of the data drive's partition of a player's disk
// ("" when it passes).
std::string DataDriveProblems(const std::string& folder, const std::string& scratch) {
  const std::string disk = folder + "/data.img";
  const ToolResult table = RunTool(Tool("sfdisk") + " -d " + disk);
  std::uint64_t first = 0, count = 0;
  if (!DataPartition(table, &first, &count)) return "no partition table on " + disk + ": " + table.output;
  const std::string volume = scratch + "/volume.img";
  if (!CopySparse(disk, first * 512, count * 512, volume)) return "the data drive could not be cut out of " + disk;
  return FsckProblems(volume);
}

constexpr const char* kErased = "--capacity 16M --state erased";
constexpr const char* kRecovery = "--capacity 16M --state recovery";
constexpr const char* kFactory = "--capacity 16M";

struct Player {
  const char* create;  // kivo-emu create options, less the serial number
  const char* fault;   // kivo-emu fault options; null: none
  bool restored;
  const char* why;  // in the summary, for one that was not restored
};

TEST(AllPlayers, EachIsRestoredByItselfAndTheSummaryNamesTheFailed) {
  struct Case {
    const char* name;
    std::vector<Player> players;
    int exit;
  };
  const Case cases[] = {
      {"erased, in recovery mode and in the factory state",
       {{kErased, nullptr, true, ""}, {kRecovery, nullptr, true, ""}, {kFactory, nullptr, true, ""}},
       0},
      {"one fails its erase, one vanishes, one in recovery mode",
       {{kErased, nullptr, true, ""},
        {kErased, "--fail-command 0x2F", false, "flash memory could not be written"},
        {kRecovery, nullptr, true, ""},
        {kFactory, "--vanish-at 30", false, "no single usable player"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string emulate;
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < c.players.size(); ++i) {
      folders.push_back(fs::absolute(dir.File("p" + std::to_string(i))).string());
      const std::string serial = "KV00AAAA000" + std::to_string(i);
      ASSERT_EQ(Emu("create " + folders[i] + " " + c.players[i].create + " --serial " + serial).status, 0);
      if (c.players[i].fault != nullptr) {
        ASSERT_EQ(Emu("fault " + folders[i] + " " + c.players[i].fault).status, 0);
      }
      emulate += " --emulate " + folders[i];
    }
    const std::string run = "XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C " KIVO_RESTORE_PATH " --all --yes";
    const ToolResult r = RunTool(run + emulate + " </dev/null");
    EXPECT_EQ(r.status, c.exit) << r.output;
    for (std::size_t i = 0; i < c.players.size(); ++i) {
      SCOPED_TRACE(folders[i]);
      const Player& p = c.players[i];
      // Its line of the summary: the player, then its result.
      const std::size_t line = r.output.find("\n" + folders[i] + "  ");
      ASSERT_NE(line, std::string::npos) << r.output;
      const std::string row = r.output.substr(line + 1, r.output.find('\n', line + 1) - line - 1);
      EXPECT_NE(row.find(p.restored ? " restored " : " FAILED "), std::string::npos) << row;
      if (p.restored) {
        EXPECT_EQ(DataDriveProblems(folders[i], dir.Path().string()), "");
        EXPECT_NE(Emu("show " + folders[i]).output.find("mass-storage"), std::string::npos);
      } else {
        const std::size_t failed = r.output.find("kivo-restore: " + folders[i] + " failed: ");
        ASSERT_NE(failed, std::string::npos) << r.output;
        EXPECT_NE(r.output.substr(failed, r.output.find('\n', failed) - failed).find(p.why), std::string::npos)
            << r.output;
      }
    }
    // Each child's unpack folders and private folder are gone with it.
    std::size_t left = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
      left += e.path().filename().string().rfind("all-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(left, 0u);
  }
}

// With --json every event of a child carries its player's serial number and
// node; the summary and the result close the run.
TEST(AllPlayers, JsonEventsNameTheirPlayer) {
  TempDir dir;
  const std::string a = fs::absolute(dir.File("a")).string(), b = fs::absolute(dir.File("b")).string();
  ASSERT_EQ(Emu("create " + a + " " + kErased + " --serial KV00AAAA0001").status, 0);
  ASSERT_EQ(Emu("create " + b + " " + kErased + " --serial KV00BBBB0002").status, 0);
  const ToolResult r = RunTool("XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C " KIVO_RESTORE_PATH
                               " --all --yes --json --emulate " + a + " --emulate " + b + " </dev/null");
  EXPECT_EQ(r.status, 0) << r.output;
  for (const auto& [serial, node] : {std::pair{"KV00AAAA0001", a}, std::pair{"KV00BBBB0002", b}}) {
    EXPECT_NE(r.output.find("{\"event\":\"progress\",\"serial\":\"" + std::string(serial) + "\",\"node\":\"" + node + "\""),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("{\"event\":\"result\",\"serial\":\"" + std::string(serial) + "\",\"node\":\"" + node +
                            "\",\"exit\":0"),
              std::string::npos)
        << r.output;
  }
  EXPECT_NE(r.output.find("{\"event\":\"summary\",\"players\":[{"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("{\"event\":\"result\",\"exit\":0,"), std::string::npos) << r.output;
  // The closing result counts every player's bytes: the sum of the children's.
  const std::regex result("\"event\":\"result\"[^\n]*\"written\":([0-9]+),\"read\":([0-9]+)");
  std::uint64_t written = 0, read = 0, closingWritten = 0, closingRead = 0;
  int results = 0;
  for (auto m = std::sregex_iterator(r.output.begin(), r.output.end(), result); m != std::sregex_iterator(); ++m) {
    const bool closing = m->str().find("\"serial\"") == std::string::npos;
    (closing ? closingWritten : written) += std::stoull((*m)[1]);
    (closing ? closingRead : read) += std::stoull((*m)[2]);
    ++results;
  }
  EXPECT_EQ(results, 3) << r.output;
  EXPECT_GT(written, 0u);
  EXPECT_EQ(closingWritten, written);
  EXPECT_EQ(closingRead, read);
}

// On a terminal (script(1) gives it one) each player has one line, redrawn
// in place, which ends with its result; the summary follows.
TEST(AllPlayers, OnATerminalEachPlayerHasOneLine) {
  TempDir dir;
  const std::string a = fs::absolute(dir.File("a")).string(), b = fs::absolute(dir.File("b")).string();
  ASSERT_EQ(Emu("create " + a + " " + kErased + " --serial KV00AAAA0001").status, 0);
  ASSERT_EQ(Emu("create " + b + " " + kErased + " --serial KV00BBBB0002").status, 0);
  ASSERT_EQ(Emu("fault " + b + " --fail-command 0x2F").status, 0);
  const std::string typescript = dir.File("typescript");
  const ToolResult r = RunTool("XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C script -qec '" KIVO_RESTORE_PATH
                               " --all --yes --emulate " + a + " --emulate " + b + "' " + typescript +
                               " </dev/null >/dev/null");
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string shown = RunTool("cat " + typescript).output;
  // The two lines go back up together, and end with each one's result.
  EXPECT_NE(shown.find("\033[2A\r\033[K" + a + ": "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[K" + a + ": 100% restored, verified and ejected\r\n\r\033[K" + b + ": "),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("failed: The restore failed at the step"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\n" + a + ": Opening"), std::string::npos) << shown;  // no line per event
  EXPECT_NE(shown.find("\n" + b + "  FAILED "), std::string::npos) << shown;
}

// On a terminal one question, after every player is named, covers them all:
// no writes every folder as it was, yes restores each.
TEST(AllPlayers, OneQuestionOnATerminalCoversEveryPlayer) {
  struct Case {
    const char* answer;
    int status;
  };
  for (const Case& c : {Case{"n", 5}, Case{"y", 0}}) {
    SCOPED_TRACE(c.answer);
    TempDir dir;
    const std::string a = fs::absolute(dir.File("a")).string(), b = fs::absolute(dir.File("b")).string();
    ASSERT_EQ(Emu("create " + a + " " + kErased + " --serial KV00AAAA0001").status, 0);
    ASSERT_EQ(Emu("create " + b + " " + kRecovery + " --serial KV00BBBB0002").status, 0);
    const std::string before = RunTool("cd " + dir.Path().string() + " && find a b -type f ! -name player.lock | sort | xargs sha256sum").output;
    const ToolResult r = RunTool("printf '" + std::string(c.answer) + "\\n' | XDG_RUNTIME_DIR=" + dir.Path().string() +
                                 " LC_ALL=C " + Tool("script") + " -qec '" KIVO_RESTORE_PATH " --all --emulate " + a +
                                 " --emulate " + b + "' /dev/null");
    EXPECT_EQ(r.status, c.status) << r.output;
    const std::size_t question = r.output.find("Everything on it is erased. [y/N]");
    ASSERT_NE(question, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[y/N]", question + 40), std::string::npos) << r.output;  // once
    EXPECT_LT(r.output.find("The player " + a + ": serial number KV00AAAA0001"), question) << r.output;
    EXPECT_LT(r.output.find("The player " + b + " is in recovery mode"), question) << r.output;
    const std::string after = RunTool("cd " + dir.Path().string() + " && find a b -type f ! -name player.lock | sort | xargs sha256sum").output;
    if (c.status == 5) {
      EXPECT_EQ(after, before);
    } else {
      for (const std::string& folder : {a, b}) {
        EXPECT_EQ(DataDriveProblems(folder, dir.Path().string()), "") << folder;
        EXPECT_NE(Emu("show " + folder).output.find("mass-storage"), std::string::npos) << folder;
      }
    }
  }
}

// One confirmation names every player before anything is written; --all
// goes with neither --player nor --list.
TEST(AllPlayers, OneConfirmationNamesEveryPlayer) {
  TempDir dir;
  const std::string a = fs::absolute(dir.File("a")).string(), b = fs::absolute(dir.File("b")).string();
  ASSERT_EQ(Emu("create " + a + " " + kErased + " --serial KV00AAAA0001").status, 0);
  ASSERT_EQ(Emu("create " + b + " " + kRecovery + " --serial KV00BBBB0002").status, 0);
  const std::string run = "XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C " KIVO_RESTORE_PATH " --emulate " + a +
                          " --emulate " + b;
  const ToolResult r = RunTool(run + " --all --yes </dev/null");
  EXPECT_EQ(r.status, 0) << r.output;
  // Both named before the first child's line, and nothing asked.
  const std::size_t first = r.output.find("\n" + a + ": ");  // a line of its own, not its description
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_LT(r.output.find("The player " + a + ": serial number KV00AAAA0001"), first) << r.output;
  EXPECT_LT(r.output.find("The player " + b + " is in recovery mode"), first) << r.output;
  EXPECT_EQ(r.output.find("[y/N]"), std::string::npos) << r.output;
  for (const char* wrong : {" --all --player KV00AAAA0001", " --all --list"}) {
    const ToolResult u = RunTool(run + wrong + " </dev/null");
    EXPECT_EQ(u.status, 2) << wrong << u.output;
    EXPECT_NE(u.output.find("does not go with"), std::string::npos) << u.output;
  }
}

// The run of --all holds the program's one-instance lock until its last
// player's restore has ended: another kivo-restore started meanwhile is
// refused and reaches no player. Once a player's own run has said its first
// line (the players' runs start only after the question's part of the run
// has ended), the run of --all is held stopped while the second run is
// tried, so nothing depends on how fast a restore is.
TEST(AllPlayers, ASecondRunIsRefusedWhileThePlayersAreRestored) {
  TempDir dir;
  const std::string a = fs::absolute(dir.File("a")).string(), b = fs::absolute(dir.File("b")).string();
  const std::string other = fs::absolute(dir.File("other")).string();
  ASSERT_EQ(Emu("create " + a + " " + kErased + " --serial KV00AAAA0001").status, 0);
  ASSERT_EQ(Emu("create " + b + " " + kErased + " --serial KV00BBBB0002").status, 0);
  ASSERT_EQ(Emu("create " + other + " " + kErased + " --serial KV00CCCC0003").status, 0);
  const std::string sums = "cd " + dir.Path().string() + " && find other -type f ! -name player.lock | sort | xargs sha256sum";
  const std::string before = RunTool(sums).output;
  const std::string env = "XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C ";
  const std::string out = dir.Path().string() + "/all.out";
  const ToolResult r = RunTool(
      "exec 2>&1; " + env + KIVO_RESTORE_PATH " --all --yes --emulate " + a + " --emulate " + b + " >" + out +
      " 2>&1 & all=$!; for i in $(seq 3000); do grep -q '^" + a + ": ' " + out +
      " && break; kill -0 $all 2>/dev/null || break; sleep 0.01; done; grep -q '^" + a + ": ' " + out +
      " || { echo no-player-line; exit 9; }; kill -STOP $all; " + env + KIVO_RESTORE_PATH " --yes --emulate " + other +
      "; echo second=$?; kill -CONT $all; wait $all; echo all=$?");
  EXPECT_NE(r.output.find("The program is already running."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("second=4"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("all=0"), std::string::npos) << r.output << RunTool("cat " + dir.Path().string() + "/all.out").output;
  EXPECT_EQ(RunTool(sums).output, before);
}

}  // namespace

// Without a terminal each player's share is a line each tenth of the way,
// from its bytes as its own bar has them: on a 2 TiB player the file
// allocation tables are nearly all of the bytes, so half of the way comes
// only while the first one is written (its steps would say half at the
// firmware), and each share comes once, in order, up to 100%.
TEST(AllPlayers, EachPlayersShareFollowsItsBytes) {
  TempDir dir;
  const std::string big = fs::absolute(dir.File("big")).string(), small = fs::absolute(dir.File("small")).string();
  ASSERT_EQ(Emu("create " + big + " --capacity 2T --serial KV00AAAA0001").status, 0);
  ASSERT_EQ(Emu("create " + small + " " + kErased + " --serial KV00BBBB0002").status, 0);
  const ToolResult r = RunTool("XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C " KIVO_RESTORE_PATH
                               " --all --yes --emulate " + big + " --emulate " + small + " </dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const std::string& folder : {big, small}) {
    SCOPED_TRACE(folder);
    std::size_t at = 0;
    for (int percent = 10; percent <= 100; percent += 10) {
      const std::string line = "\n" + folder + ": " + std::to_string(percent) + "%\n";
      const std::size_t next = r.output.find(line);
      ASSERT_NE(next, std::string::npos) << line << r.output;
      EXPECT_GT(next, at) << line << r.output;
      EXPECT_EQ(r.output.find(line, next + 1), std::string::npos) << "once: " << line << r.output;
      at = next;
    }
  }
  const std::size_t firstTable = r.output.find("\n" + big + ": Writing the first file allocation table\n");
  const std::size_t half = r.output.find("\n" + big + ": 50%\n");
  ASSERT_NE(firstTable, std::string::npos) << r.output;
  EXPECT_GT(half, firstTable) << r.output;
}
