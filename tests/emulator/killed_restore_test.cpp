// A restore killed between two commands: the emulated player's directory
// must open, hold exactly what the completed commands left (its table,
// versions and drive contents as the host would read them), keep its table
// and its drive files in step, and be mended by a second restore.
//
// The restore runs in a child process. After every command the child tells
// the parent its command count through a pipe and waits for a go-ahead, so
// the parent kills it (SIGKILL) exactly between command k and k + 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/emulated_player.h"
#include "support/player_check.h"
#include "support/session_world.h"

namespace {

namespace fs = std::filesystem;

int ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint64_t Digest(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// What the host could learn from the player: its state (table, versions,
// mode, faults), every system drive as read through the player, and the
// size of its data drive image.
std::string Holdings(emu::EmulatedPlayer& player) {
  const emu::PlayerState state = player.State();
  std::ostringstream out;
  out << state.ToText();
  for (const emu::Drive& d : state.drives) {
    if (d.type != 1) continue;
    std::vector<std::uint8_t> content;
    out << "drive " << int(d.number) << ": ";
    if (player.ReadDrive(d.number, &content)) {
      out << content.size() << " bytes, digest " << Digest(content) << "\n";
    } else {
      out << "unreadable\n";
    }
  }
  struct stat st {};
  out << "data.img: " << (::stat((player.Directory() + "/data.img").c_str(), &st) == 0 ? st.st_size : -1) << "\n";
  return out.str();
}

// What one command left in the child's report.
struct Report {
  std::uint32_t count = 0;
  std::uint8_t opcode = 0, sub = 0;
  std::uint32_t holdingsLength = 0;  // the holdings follow, at the kill point only
};

struct ChildRun {
  std::vector<Report> commands;
  std::string holdings;  // at the kill point
  bool killed = false;
  int status = -1;  // the child's exit status when it was not killed
};

// Restores the player in `directory` in a child process; killAt 0 lets it
// finish, otherwise it is killed once its killAt-th command is answered.
ChildRun RunRestore(const std::string& directory, const std::string& firmware, const std::string& scratch,
                    std::uint32_t killAt) {
  ChildRun run;
  int up[2], down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) return run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(up[0]);
    ::close(down[1]);
    // The child's own folders go under scratch, removed by the parent even
    // when the child is killed.
    ::setenv("TMPDIR", scratch.c_str(), 1);
    int status = 3;
    {
      SessionWorld s({}, true, firmware);
      s.world.plugged.reset();
      std::string error;
      s.world.emulated = emu::EmulatedPlayer::Open(directory, &error);
      if (!s.world.emulated) ::_exit(4);
      emu::EmulatedPlayer& player = *s.world.emulated;
      player.onCommandDone = [&](std::uint32_t count) {
        const auto history = player.History();
        Report r;
        r.count = count;
        // The command's own record: the machine may have sent others
        // meanwhile (a disk that arrives is read at once).
        if (count != 0 && history.size() >= count) {
          r.opcode = history[count - 1].first;
          r.sub = history[count - 1].second;
        }
        std::string holdings;
        if (count == killAt) holdings = Holdings(player);
        r.holdingsLength = static_cast<std::uint32_t>(holdings.size());
        char go = 0;
        if (!WriteAll(up[1], &r, sizeof r) || !WriteAll(up[1], holdings.data(), holdings.size()) ||
            !ReadAll(down[0], &go, 1))
          ::_exit(5);
      };
      s.world.plugged = std::make_unique<emu::PlayerWorld>(s.world.machine, s.world.emulated, L'E');
      s.view.PumpEvents();
      s.session->Start();
      if (!s.session->RestoreEnabled()) s.session->OnDeviceChange(plat::DBT_DEVICEARRIVAL);
      if (s.session->RestoreEnabled() && s.session->OnRestore() == ST_OK) status = 0;
      player.onCommandDone = nullptr;
    }
    ::_exit(status);
  }
  ::close(up[1]);
  ::close(down[0]);
  if (child < 0) {
    ::close(up[0]);
    ::close(down[1]);
    return run;
  }
  Report r;
  while (ReadAll(up[0], &r, sizeof r)) {
    run.commands.push_back(r);
    std::string holdings(r.holdingsLength, '\0');
    if (r.holdingsLength != 0 && !ReadAll(up[0], holdings.data(), holdings.size())) break;
    if (killAt != 0 && r.count == killAt) {
      run.holdings = holdings;
      ::kill(child, SIGKILL);
      run.killed = true;
      break;
    }
    const char go = 1;
    if (!WriteAll(down[1], &go, 1)) break;
  }
  ::close(up[0]);
  ::close(down[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!run.killed) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The table and the files agree: a file for every system drive, none
// longer than its drive, no other drive file, a data image of the data
// drive's size, and no state file half-saved.
void ExpectTableMatchesFiles(const std::string& directory) {
  emu::PlayerState state;
  std::string error;
  ASSERT_TRUE(emu::PlayerState::Load(directory, &state, &error)) << error;
  std::set<std::string> expected = {"player.txt", "data.img"};
  std::uint64_t dataBytes = 0;
  for (const emu::Drive& d : state.drives) {
    if (d.type == 0) {
      dataBytes = d.size;
      continue;
    }
    char name[32];
    std::snprintf(name, sizeof name, "drive-%02u.bin", d.number);
    expected.insert(name);
    struct stat st {};
    ASSERT_EQ(::stat((directory + "/" + name).c_str(), &st), 0) << name;
    EXPECT_LE(static_cast<std::uint64_t>(st.st_size), d.size) << name;
  }
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name != emu::kJournalFile) present.insert(name);
  }
  EXPECT_EQ(present, expected);
  EXPECT_EQ(fs::file_size(directory + "/data.img"), dataBytes);
}

TEST(KilledRestore, EveryKillBetweenTwoCommandsLeavesAConsistentPlayer) {
  // The children must not inherit threads of this process (a pool's
  // workers would be missing in them): this process never restores itself.
  ASSERT_EQ(ThreadsOfThisProcess(), 1) << "run this case on its own: it forks";
  TempDir temp;
  const std::string firmware = temp.File("fw");
  fs::copy(KIVO_FIRMWARE_DIR, firmware, fs::copy_options::recursive);
  const std::string scratch = temp.File("scratch");
  fs::create_directories(scratch);
  emu::PlayerState factory;
  std::string error;

  // A whole restore first: how many commands it takes, and which they are.
  const std::string counted = temp.File("counted");
  ASSERT_TRUE(emu::EmulatedPlayer::Create(counted, factory, true, &error)) << error;
  const ChildRun whole = RunRestore(counted, firmware, scratch, 0);
  ASSERT_EQ(whole.status, 0);
  const std::uint32_t total = static_cast<std::uint32_t>(whole.commands.size());
  ASSERT_GT(total, 50u);
  auto firstOf = [&](std::uint8_t sub) {
    for (const Report& r : whole.commands) {
      if (r.opcode >= 0xC2 && r.opcode <= 0xC5 && r.sub == sub) return r.count;
    }
    return 0u;
  };
  auto lastOf = [&](std::uint8_t sub) {
    std::uint32_t last = 0;
    for (const Report& r : whole.commands) {
      if (r.opcode >= 0xC2 && r.opcode <= 0xC5 && r.sub == sub) last = r.count;
    }
    return last;
  };
  // Right after the media erase, the allocation, the first, a middle and
  // the last change of versions (while they are only in the journal) and
  // the chip reset; and at random points.
  std::set<std::uint32_t> points = {firstOf(0x07), firstOf(0x06), firstOf(0x20),
                                    (firstOf(0x20) + lastOf(0x20)) / 2, lastOf(0x20), firstOf(0x31)};
  ASSERT_EQ(points.count(0u), 0u) << "a restore erases, allocates, sets versions and resets the chip";
  std::mt19937 random(20261218);
  std::uniform_int_distribution<std::uint32_t> anywhere(1, total);
  for (int i = 0; i < 3; ++i) points.insert(anywhere(random));

  for (const std::uint32_t k : points) {
    SCOPED_TRACE("killed after command " + std::to_string(k) + " of " + std::to_string(total));
    const std::string player = temp.File("p" + std::to_string(k));
    ASSERT_TRUE(emu::EmulatedPlayer::Create(player, factory, true, &error)) << error;
    const ChildRun killed = RunRestore(player, firmware, scratch, k);
    ASSERT_TRUE(killed.killed);
    ASSERT_FALSE(killed.holdings.empty());

    ExpectTableMatchesFiles(player);
    {
      auto opened = emu::EmulatedPlayer::Open(player, &error);
      ASSERT_TRUE(opened) << error;
      EXPECT_EQ(Holdings(*opened), killed.holdings);
    }
    ExpectTableMatchesFiles(player);  // folding the journal changed nothing the host sees
    EXPECT_FALSE(fs::exists(player + "/" + emu::kJournalFile));

    const ChildRun again = RunRestore(player, firmware, scratch, 0);
    ASSERT_EQ(again.status, 0);
    auto restored = emu::EmulatedPlayer::Open(player, &error);
    ASSERT_TRUE(restored) << error;
    ExpectRestoredPlayer(*restored, firmware + "/129", scratch);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
