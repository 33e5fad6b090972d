// kivo-restore as a user runs it: on an emulated player in a fresh folder it
// restores from recovery mode and exits 0; a second instance is refused; a
// failing player ends with the error text and a non-zero exit; an
// interrupted run leaves no unpack folder behind and says how to mend the
// player; a private folder that is not the user's is named and not used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "emulator/player_lock.h"
#include "emulator/emulated_player.h"
#include "platform/host_machine.h"
#include "support/fat_check.h"
#include "support/string_table.h"
#include "support/pe_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

ToolResult Restore(const std::string& arguments) {
  return RunTool(std::string(KIVO_RESTORE_PATH) + " " + arguments);
}

ToolResult Emu(const std::string& arguments) { return RunTool(std::string(KIVO_EMU_PATH) + " " + arguments); }

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unpack folders in the private folder (every folder in it: the lock is a file).
std::size_t UnpackFoldersIn(const fs::path& privateFolder) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(privateFolder, ec)) n += entry.is_directory() ? 1 : 0;
  return n;
}

// kivo-restore started by hand, so that the test can signal it: its standard
// output through a pipe (or a pipe already closed), its errors in a file.
class RunningRestore {
 public:
  RunningRestore(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const std::string& errors, bool outputClosed = false) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args{KIVO_RESTORE_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& mine : environment)
        replaced = replaced || entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
      if (!replaced) env.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (outputClosed) ::close(pipeFds[0]);
    if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    output_ = outputClosed ? -1 : pipeFds[0];
  }
  ~RunningRestore() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    CloseOutput();
  }

  bool Started() const { return pid_ > 0; }
  void Signal(int signal) const { ::kill(pid_, signal); }
  // Until the program blocks the interruption signals (its first step, which
  // comes before it chooses its language), as /proc tells. False when it
  // ended first, or after a minute.
  bool WaitForSignalsBlocked() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      std::string line;
      bool alive = false;
      while (std::getline(status, line)) {
        if (line.compare(0, 6, "State:") == 0) alive = line.find('Z') == std::string::npos;
        if (line.compare(0, 7, "SigBlk:") == 0 && (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted)
          return true;
      }
      if (!alive) return false;
      ::sched_yield();
    }
    return false;
  }
  // Until a folder appears in folder (inotify), reading the output meanwhile.
  bool WaitForFolderIn(const fs::path& folder) { return WaitFor(folder, IN_CREATE | IN_ISDIR, ""); }
  // Until the output holds text.
  bool WaitForOutput(const std::string& text) { return WaitFor("", 0, text); }
  void CloseOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }
  // Until an entry of folder is deleted (inotify), reading the output
  // meanwhile. False when the run ended first, or after a minute (a guard
  // against a hang, never reached when the run behaves).
  bool WaitForDeletionIn(const fs::path& folder) { return WaitFor(folder, IN_DELETE, ""); }
  // The exit status, reading what output is left.
  int Wait() {
    char buffer[4096];
    ssize_t n = 0;
    while (output_ >= 0 && (n = ::read(output_, buffer, sizeof buffer)) > 0)
      output += std::string(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::string output;

 private:
  // Until an event of events in folder, or text in the output.
  bool WaitFor(const fs::path& folder, std::uint32_t events, const std::string& text) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || (events != 0 && ::inotify_add_watch(watch, folder.c_str(), events) < 0)) return false;
    bool seen = !text.empty() && output.find(text) != std::string::npos;
    for (bool open = true; open && !seen;) {
      pollfd fds[2] = {{watch, POLLIN, 0}, {output_, POLLIN, 0}};
      if (::poll(fds, 2, 60000) <= 0) break;
      if (fds[0].revents & POLLIN) {
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          seen = seen || (event->mask & events) == events;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        char buffer[4096];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n > 0) output += std::string(buffer, static_cast<std::size_t>(n));
        open = n > 0;
        seen = seen || (!text.empty() && output.find(text) != std::string::npos);
      }
    }
    ::close(watch);
    return seen;
  }

  pid_t pid_ = -1;
  int output_ = -1;
};

}  // namespace

// One test, so that no two runs of the program compete for its instance lock.
TEST(KivoRestore, RestoresRefusesASecondInstanceAndReportsFailures) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);  // the instance lock lives here
  ::setenv("LC_ALL", "C", 1);                           // the texts below are English
  const std::string player = dir.File("player");

  ToolResult r = Restore("--emulate " + player);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("recovery mode"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("The player has been restored. Disconnect it"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("restored, verified and ejected"), std::string::npos) << r.output;
  emu::PlayerState state;
  std::string error;
  ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
  EXPECT_EQ(state.mode, "mass-storage");
  EXPECT_TRUE(state.allocated);

  // Another instance holds the lock: this one refuses and touches nothing.
  {
    std::unique_ptr<plat::NamedObjectClaim> claim;
    bool existed = false;
    ASSERT_EQ(plat::HostMachine::Instance().ClaimName(L"StUpdaterApp.exeOrvex   Kivo            ", &claim, &existed),
              plat::ERROR_SUCCESS);
    ASSERT_FALSE(existed);
    state.faults.failCommand = 0x07;  // would fail the restore, were it to run
    ASSERT_TRUE(state.Save(player, &error));
    r = Restore("--emulate " + player);
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_NE(r.output.find("already running"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("The player has been opened"), std::string::npos) << r.output;
  }

  // The erase fails: the failure text with the code, and a non-zero exit.
  r = Restore("--emulate " + player);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("(error -23)"), std::string::npos) << r.output;

  r = Restore("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("--emulate DIR"), std::string::npos) << r.output;
}

// On the simulated Windows 98 and Me machines the restore goes through the
// ASPI layer and VWIN32, and the data drive's sectors after the partition
// are cleared last, after the root folder.
TEST(KivoRestore, RestoresOnWindows98AndMe) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  ::setenv("LC_ALL", "C", 1);
  for (const char* version : {"4.10", "4.90"}) {
    // A player made by kivo-emu, and one made by kivo-restore in a fresh folder.
    const std::string player = dir.File(std::string("player-") + version);
    ToolResult r = Emu("create " + player);
    ASSERT_EQ(r.status, 0) << r.output;
    r = Restore("--emulate " + dir.File(std::string("fresh-") + version) + " --windows " + version);
    ASSERT_EQ(r.status, 0) << version << r.output;
    EXPECT_NE(r.output.find("factory state"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("restored, verified and ejected"), std::string::npos) << r.output;
    r = Restore("--emulate " + player + " --windows " + version);
    ASSERT_EQ(r.status, 0) << version << r.output;
    EXPECT_NE(r.output.find("restored, verified and ejected"), std::string::npos) << r.output;
    // The clearing is a repeated step: its line carries which one it is.
    EXPECT_TRUE(std::regex_search(
        r.output, std::regex("Writing the root folder\n  Clearing sectors( \\([0-9]+\\))?\n  Unlocking the player's drive")))
        << r.output;
    emu::PlayerState state;
    std::string error;
    ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
    EXPECT_TRUE(state.allocated);
  }
  // On Windows XP the sectors after the partition are cleared before the
  // file system is written.
  const std::string player = dir.File("player-xp");
  ASSERT_EQ(Emu("create " + player).status, 0);
  const ToolResult xp = Restore("--emulate " + player);
  ASSERT_EQ(xp.status, 0) << xp.output;
  EXPECT_EQ(xp.output.find("Writing the root folder\n  Clearing sectors"), std::string::npos) << xp.output;

  for (const std::string& bad : {"--emulate " + player + " --windows 5.1", "--emulate " + player + " --windows",
                                std::string("--windows 4.10")}) {
    const ToolResult r = Restore(bad);
    EXPECT_EQ(r.status, 2) << bad << r.output;
    EXPECT_NE(r.output.find("Try 'kivo-restore --help'"), std::string::npos) << bad << r.output;
    EXPECT_EQ(r.output.find("players connected"), std::string::npos) << bad << r.output;
  }
}

// Interrupted in the middle of the restore (the emulated player's media
// erased, its state being saved into a FIFO nobody reads, so the run cannot
// end by itself), kivo-restore deletes its unpack folders, says that the
// player may be half-written and that a second restore mends it, in the
// user's language, and exits with 128 + the signal; a second restore does
// mend the player.
TEST(KivoRestore, AnInterruptedRunCleansUpAndSaysHowToMendThePlayer) {
  struct Case {
    int signal;
    const char* locale;
    const char* message;
  };
  const Case cases[] = {
      {SIGINT, "C", "The restore was interrupted, so the player may be half-written. Restore it once more: a second "
                    "restore mends it."},
      {SIGTERM, "C", "a second restore mends it."},
      {SIGHUP, "ru_RU.UTF-8", "Восстановление было прервано, поэтому плеер может быть записан лишь наполовину."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string player = dir.File("player");
    const fs::path privateFolder = dir.Path() / ("kivo-" + std::to_string(::geteuid()));
    ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
    const std::string fifo = player + "/player.txt.new";  // where the player saves its state
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunningRestore run({"--emulate", player},
                       {"XDG_RUNTIME_DIR=" + dir.Path().string(), std::string("LC_ALL=") + c.locale},
                       dir.File("errors.txt"));
    ASSERT_TRUE(run.Started());
    // The media erase removes the firmware drives' files, then saves the state.
    ASSERT_TRUE(run.WaitForDeletionIn(player)) << c.signal << ": " << run.output;
    EXPECT_EQ(UnpackFoldersIn(privateFolder), 2u) << c.signal;
    run.Signal(c.signal);
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal) << c.signal << ": " << status;
    EXPECT_EQ(UnpackFoldersIn(privateFolder), 0u) << c.signal;
    const std::string errors = ReadAll(dir.File("errors.txt"));
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.signal << ": " << errors;
    EXPECT_EQ(run.output.find("restored, verified"), std::string::npos) << run.output;

    ::unlink(fifo.c_str());
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    const ToolResult again = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --emulate " + player);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("restored, verified and ejected"), std::string::npos) << again.output;
    EXPECT_EQ(UnpackFoldersIn(privateFolder), 0u);
  }
}

// kivo-restore --all interrupted while both of its players are being
// restored (each blocked saving its state into a FIFO): the signal reaches
// each child, which says itself that its player may be half-written; the run
// ends with 128 + the signal and leaves no folder of its children behind.
TEST(KivoRestore, AnInterruptedRunOfAllReachesEveryPlayersRestore) {
  TempDir dir;
  const fs::path privateFolder = dir.Path() / ("kivo-" + std::to_string(::geteuid()));
  std::vector<std::string> arguments = {"--all", "--yes"}, players, fifos;
  for (const char* name : {"a", "b"}) {
    players.push_back(fs::absolute(dir.File(name)).string());
    ASSERT_EQ(Emu("create " + players.back() + " --capacity 16M --serial KV00AAAA000" + name).status, 0);
    fifos.push_back(players.back() + "/player.txt.new");
    ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
    arguments.insert(arguments.end(), {"--emulate", players.back()});
  }
  RunningRestore run(arguments, {"XDG_RUNTIME_DIR=" + dir.Path().string(), "LC_ALL=C"}, dir.File("errors.txt"));
  ASSERT_TRUE(run.Started());
  // Each child's last line before its media are erased and its state saved.
  for (const std::string& player : players)
    ASSERT_TRUE(run.WaitForOutput(player + ": Preparing the player's media")) << run.output;
  run.Signal(SIGTERM);
  const int status = run.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status << run.output;
  const std::string errors = ReadAll(dir.File("errors.txt"));
  std::size_t told = 0;
  for (std::size_t at = errors.find("a second restore mends it."); at != std::string::npos;
       at = errors.find("a second restore mends it.", at + 1))
    ++told;
  EXPECT_EQ(told, 2u) << errors;
  EXPECT_EQ(run.output.find("restored, verified"), std::string::npos) << run.output;
  EXPECT_EQ(UnpackFoldersIn(privateFolder), 0u);
  for (const std::string& fifo : fifos) ::unlink(fifo.c_str());
}

// Its output a closed pipe: in the middle of the restore the run ends as an
// interrupted one (the message, exit 128 + SIGPIPE); before any player is
// touched it ends as well, and says nothing about the player.
TEST(KivoRestore, AClosedOutputPipeEndsTheRunAsAnInterruption) {
  {
    TempDir dir;
    const std::string player = dir.File("player");
    const fs::path privateFolder = dir.Path() / ("kivo-" + std::to_string(::geteuid()));
    ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
    const std::string fifo = player + "/player.txt.new";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunningRestore run({"--emulate", player}, {"XDG_RUNTIME_DIR=" + dir.Path().string(), "LC_ALL=C"},
                       dir.File("errors.txt"));
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForDeletionIn(player)) << run.output;
    EXPECT_EQ(UnpackFoldersIn(privateFolder), 2u);
    run.CloseOutput();
    // Let the player save its state: the restore goes on, and its next line
    // meets the closed pipe.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    char buffer[4096];
    while (::read(reader, buffer, sizeof buffer) > 0) {
    }
    ::close(reader);
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE) << status;
    EXPECT_EQ(UnpackFoldersIn(privateFolder), 0u);
    EXPECT_NE(ReadAll(dir.File("errors.txt")).find("a second restore mends it"), std::string::npos);
  }
  {
    TempDir dir;
    const std::string player = dir.File("player");
    const fs::path privateFolder = dir.Path() / ("kivo-" + std::to_string(::geteuid()));
    ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
    RunningRestore run({"--emulate", player}, {"XDG_RUNTIME_DIR=" + dir.Path().string(), "LC_ALL=C"},
                       dir.File("errors.txt"), true);
    ASSERT_TRUE(run.Started());
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE) << status;
    EXPECT_EQ(UnpackFoldersIn(privateFolder), 0u);
    EXPECT_EQ(ReadAll(dir.File("errors.txt")).find("half-written"), std::string::npos);
    std::string error;
    emu::PlayerState state;
    ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
    EXPECT_TRUE(state.allocated);  // never erased
  }
}

namespace {

std::map<std::string, std::size_t> Snapshot(const fs::path& folder);

// A player that cannot be restored to the end: its state is saved into a
// FIFO nobody reads, so a run of it is still going when it is signalled.
std::string HeldPlayer(const TempDir& dir) {
  const std::string player = dir.File("player");
  EXPECT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
  EXPECT_EQ(::mkfifo((player + "/player.txt.new").c_str(), 0600), 0);
  return player;
}

}  // namespace

// A signal at any moment of a run, its very start included, ends it with
// 128 + the signal, never with the status or the error of a step the
// signal cut short, and leaves no unpack folder: before the language is chosen, while the
// firmware is unpacked, at the count of the players, in the restore.
TEST(KivoRestore, ASignalAtAnyMomentEndsTheRunAsInterrupted) {
  enum class Moment { kStart, kUnpacking, kPlayersCounted, kRestoring };
  struct Case {
    Moment moment;
    int signal;
  };
  const Case cases[] = {
      {Moment::kStart, SIGINT},          {Moment::kStart, SIGTERM},           {Moment::kUnpacking, SIGTERM},
      {Moment::kUnpacking, SIGHUP},      {Moment::kPlayersCounted, SIGINT},   {Moment::kPlayersCounted, SIGHUP},
      {Moment::kRestoring, SIGTERM},
  };
  for (const Case& c : cases) {
    const int moment = static_cast<int>(c.moment);
    TempDir dir;
    const std::string player = HeldPlayer(dir);
    const fs::path privateFolder = dir.Path() / ("kivo-" + std::to_string(::geteuid()));
    fs::create_directory(privateFolder);  // so that its folders can be watched
    fs::permissions(privateFolder, fs::perms::owner_all);
    RunningRestore run({"--emulate", player}, {"XDG_RUNTIME_DIR=" + dir.Path().string(), "LC_ALL=C"},
                       dir.File("errors.txt"));
    ASSERT_TRUE(run.Started());
    bool reached = false;
    switch (c.moment) {
      case Moment::kStart: reached = run.WaitForSignalsBlocked(); break;
      case Moment::kUnpacking: reached = run.WaitForFolderIn(privateFolder); break;
      case Moment::kPlayersCounted: reached = run.WaitForOutput("players connected: 1\n"); break;
      case Moment::kRestoring: reached = run.WaitForDeletionIn(player); break;
    }
    ASSERT_TRUE(reached) << moment << ": " << run.output;
    run.Signal(c.signal);
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal)
        << moment << " " << c.signal << ": " << status << "\n" << run.output << ReadAll(dir.File("errors.txt"));
    EXPECT_EQ(UnpackFoldersIn(privateFolder), 0u) << moment << " " << c.signal;
    EXPECT_EQ(run.output.find("restored, verified"), std::string::npos) << run.output;
    // No step the interruption cut short speaks of its own failure.
    const std::string errors = ReadAll(dir.File("errors.txt"));
    EXPECT_EQ(errors.find("error: "), std::string::npos) << moment << ": " << errors;
    ::unlink((player + "/player.txt.new").c_str());
  }
}

// A run killed outright (SIGKILL) cannot clean up: the next run removes the
// unpack folders it left, by their owner's process id, and keeps a folder
// whose owner still lives.
TEST(KivoRestore, TheNextRunRemovesTheUnpackFoldersOfAKilledRun) {
  TempDir dir;
  const std::string player = HeldPlayer(dir);
  const fs::path privateFolder = dir.Path() / ("kivo-" + std::to_string(::geteuid()));
  {
    RunningRestore run({"--emulate", player}, {"XDG_RUNTIME_DIR=" + dir.Path().string(), "LC_ALL=C"},
                       dir.File("errors.txt"));
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForDeletionIn(player)) << run.output;
    run.Signal(SIGKILL);
    run.Wait();
  }
  ASSERT_EQ(UnpackFoldersIn(privateFolder), 2u) << "a killed run leaves its folders";
  // A folder of a process that lives (this test) stays.
  fs::create_directory(privateFolder / "12345");
  std::ofstream(privateFolder / "12345/.owner") << ::getpid() << " " << fs::read_symlink("/proc/self/ns/pid").string()
                                                << "\n";
  ::unlink((player + "/player.txt.new").c_str());
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  const ToolResult again = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --emulate " + player);
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(UnpackFoldersIn(privateFolder), 1u);
  EXPECT_TRUE(fs::exists(privateFolder / "12345/.owner"));
}

// A full disk while the firmware is unpacked (here a limit on the size of
// a file): the run ends at once with exit 1, naming the archive, the file
// and the system's reason, leaves no unpack folder and never touches the
// player.
TEST(KivoRestore, AFullDiskWhileUnpackingEndsTheRunNamingTheFile) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  const std::string player = dir.File("player");
  ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
  const auto before = Snapshot(player);
  const fs::path privateFolder = dir.Path() / ("kivo-" + std::to_string(::geteuid()));
  // 600 KiB: the archive (about 1.3 MB) cannot be written whole; SIGXFSZ
  // ignored, so that the write fails with EFBIG.
  const ToolResult r = RunTool("trap '' XFSZ; ulimit -f 600; LC_ALL=C " + std::string(KIVO_RESTORE_PATH) +
                               " --emulate " + player + " --json");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("The firmware archive IDR_FIRMWARE-128.1.1.5 could not be unpacked: the file ~Firmware "
                          "could not be written (File too large)."),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("no single usable player"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("\"players\""), std::string::npos) << "no player was looked at\n" << r.output;
  EXPECT_EQ(UnpackFoldersIn(privateFolder), 0u);
  EXPECT_EQ(Snapshot(player), before);
}

// A run log that cannot be written (its folder missing, a folder, a device
// that takes nothing) is refused before anything is touched: exit 2, the
// file named, no instance lock, no unpacking, the player as it was.
TEST(KivoRestore, ARunLogThatCannotBeWrittenIsRefusedBeforeAnythingIsTouched) {
  struct Case {
    std::string log;
    const char* reason;
  };
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  const std::string player = dir.File("player");
  ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
  fs::create_directories(dir.Path() / "a folder");
  const Case cases[] = {
      {dir.File("missing/run.log"), "No such file or directory"},
      {dir.File("a folder"), "Is a directory"},
      {"/dev/full", "No space left on device"},
  };
  const fs::path privateFolder = dir.Path() / ("kivo-" + std::to_string(::geteuid()));
  for (const Case& c : cases) {
    const auto before = Snapshot(dir.Path());
    const ToolResult r = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --emulate " + player + " -log '" +
                                 c.log + "'");
    EXPECT_EQ(r.status, 2) << c.log << "\n" << r.output;
    EXPECT_NE(r.output.find("The run log " + c.log + " cannot be written (" + c.reason + ")"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("players connected"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(privateFolder) && !fs::is_empty(privateFolder)) << "no lock, no unpack folder";
    EXPECT_EQ(Snapshot(dir.Path()), before) << c.log;
  }
}

TEST(KivoRestore, ATraceFileThatCannotBeWrittenIsRefusedBeforeAnythingIsTouched) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  fs::create_directories(dir.Path() / "a folder");
  std::ofstream(dir.File("kept")) << "kept\n";
  ASSERT_EQ(::symlink(dir.File("kept").c_str(), dir.File("link").c_str()), 0);
  TempDir specials;  // a FIFO, which a snapshot of dir would block on reading
  ASSERT_EQ(::mkfifo(specials.File("fifo").c_str(), 0600), 0);
  struct Case {
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {dir.File("missing/run.trace"), dir.File("missing/run.trace") + ": No such file or directory"},
      {dir.File("a folder"), dir.File("a folder") + " is not a regular file"},
      {dir.File("link"), dir.File("link") + " is a symbolic link"},
      {specials.File("fifo"), specials.File("fifo") + " is not a regular file"},
      {"/dev/full", "/dev/full is not a regular file"},
  };
  const fs::path privateFolder = dir.Path() / ("kivo-" + std::to_string(::geteuid()));
  for (const Case& c : cases) {
    const auto before = Snapshot(dir.Path());
    const ToolResult r = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --list --record '" + c.file + "'");
    EXPECT_EQ(r.status, 2) << c.file << "\n" << r.output;
    EXPECT_NE(r.output.find("The trace cannot be written: " + c.reason + ". Nothing was touched"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("players connected"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(privateFolder) && !fs::is_empty(privateFolder)) << "no lock, no unpack folder";
    EXPECT_EQ(Snapshot(dir.Path()), before) << c.file;
  }
  // A regular file is emptied and holds the trace, here of a machine without players.
  std::ofstream(dir.File("old.trace")) << "an older trace\n";
  const ToolResult r = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --list --record " + dir.File("old.trace"));
  EXPECT_EQ(r.status, 0) << r.output;
  std::ifstream trace(dir.File("old.trace"));
  std::string first;
  std::getline(trace, first);
  EXPECT_EQ(first, "kivo-device-trace 1");
}

// The run log: lines that end with a line feed, each restore's first line
// naming the player's serial number, and why a run did not restore, in the
// console's own words too.
TEST(KivoRestore, TheRunLogNamesThePlayerAndSaysWhyARunFailed) {
  struct Case {
    const char* faults;  // for kivo-emu fault; nullptr: no --emulate
    int status;
    const char* logged;
  };
  const Case cases[] = {
      {"--clear", 0, "Restore started: KT0123456789AB\n"},
      {"--fail-command 0x23", 1, "The restore failed at the step \"Writing the USB Mass Storage drive (first copy)\"."},
      {"--vanish-at 41", 5, "nothing was written to the player"},
      {"--volume-busy", 5, "could not be locked"},
      // On the real machine (the virtual machine's tests allow the test
      // firmware there) with no player connected.
      {nullptr, 3, "no single usable player"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    const std::string player = dir.File("player");
    ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
    std::string emulate;
    if (c.faults != nullptr) {
      ASSERT_EQ(Emu("fault " + player + " " + c.faults).status, 0);
      emulate = " --emulate " + player;
    }
    const std::string log = dir.File("run.log");
    const ToolResult r = RunTool(std::string("LC_ALL=C ") + (c.faults == nullptr ? "KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS=1 " : "") +
                                 KIVO_RESTORE_PATH + emulate + " -log " + log);
    EXPECT_EQ(r.status, c.status) << r.output;
    const std::string logged = ReadAll(log);
    EXPECT_NE(logged.find(c.logged), std::string::npos) << c.status << "\n" << logged;
    EXPECT_EQ(logged.find('\r'), std::string::npos) << logged;
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), '\n');
    const std::size_t started = logged.find(": Restore started");
    if (started != std::string::npos) {
      EXPECT_EQ(logged.compare(started, 33, ": Restore started: KT0123456789AB"), 0) << logged;
    }
  }
}

// A private folder that is a link (or someone else's) is not used: the run
// ends before any unpacking, names the folder, and writes nothing where the
// link leads.
TEST(KivoRestore, APrivateFolderThatIsNotTheUsersIsNamedAndNotUsed) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  const std::string player = dir.File("player");
  ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
  const fs::path planted = dir.Path() / ("kivo-" + std::to_string(::geteuid()));
  fs::create_directories(dir.Path() / "elsewhere");
  fs::create_symlink(dir.Path() / "elsewhere", planted);
  const ToolResult r = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --emulate " + player);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("The folder " + fs::canonical(dir.Path()).string() + "/kivo-"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("cannot hold this utility's temporary files"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::is_empty(dir.Path() / "elsewhere"));
  std::string error;
  emu::PlayerState state;
  ASSERT_TRUE(emu::PlayerState::Load(player, &state, &error)) << error;
  EXPECT_TRUE(state.allocated);  // never touched
}

namespace {

// Every file of a folder (its name and a digest of its content), and the
// folder's own entries: what "nothing touched" compares. A player's lock
// file is no part of the player: whoever drives it claims it.
std::map<std::string, std::size_t> Snapshot(const fs::path& folder) {
  std::map<std::string, std::size_t> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.path().filename() == emu::kLockFile) continue;
    files[entry.path().lexically_relative(folder).string()] = std::hash<std::string>()(ReadAll(entry.path()));
  }
  return files;
}


}  // namespace

// A table of command lines: each error (a typo, an unknown option, a stray
// word, a missing value, a language the program lacks) exits 2 naming the
// problem and touches nothing: the player, the place of the log file and the
// private folder stay as they were. Help and version exit 0 and touch
// nothing either, in every language.
TEST(KivoRestore, CommandLineErrorsTouchNothing) {
  TempDir dir;
  const std::string player = dir.File("player");
  ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
  const fs::path privateFolder = dir.Path() / ("kivo-" + std::to_string(::geteuid()));
  const std::string log = "'" + dir.File("My Logs/Run 1.LOG") + "'";
  fs::create_directories(dir.Path() / "My Logs");
  const auto before = Snapshot(dir.Path());
  struct Case {
    std::string arguments;
    int status;
    std::string says;  // in the output
  };
  std::vector<Case> cases = {
      {"--emulate " + player + " -fta16", 2, "unknown or ambiguous option '-fta16'"},
      {"--emulate " + player + " --bogus", 2, "unknown or ambiguous option '--bogus'"},
      // No new player is made for a command line that is wrong.
      {"--emulate " + dir.File("fresh") + " -fat16 --bogus", 2, "unknown or ambiguous option '--bogus'"},
      {"--emulate " + player + " -log " + log + " -fat16 stray", 2, "unexpected argument 'stray'"},
      {"--emulate " + player + " fat16", 2, "unexpected argument 'fat16'"},
      {"--emulate " + player + " english", 2, "unexpected argument 'english'"},
      {"--emulate " + player + " -log", 2, "option '-log' needs a value"},
      {"--emulate " + player + " -log " + log + " -log other.log", 2, "the log option is given twice"},
      {"--emulate", 2, "option '--emulate' needs a value"},
      {"--emulate=", 2, "--emulate needs a directory"},
      {"--emulate=" + player + " --lang xx", 2, "unknown language for --lang: 'xx'"},
      {"--emulate=" + player + " -- -fat16", 2, "unexpected argument '-fat16'"},
      {"--emulate=" + player + " -v", 2, "unknown or ambiguous option '-v'"},
      // A German word without the German language is no option.
      {"--emulate=" + player + " -protokoll " + log, 2, "unknown or ambiguous option '-protokoll'"},
      {"--emulate=" + player + " -V", 0, "kivo-restore " KIVO_VERSION},
      {"--version --emulate " + player, 0, "kivo-restore " KIVO_VERSION},
      {"--emulate " + player + " --windows 4.10 -V", 0, "kivo-restore " KIVO_VERSION},
      {"--emulate " + player + " --windows", 2, "option '--windows' needs a value"},
      {"--emulate=" + player + " -log " + log + " --help", 0, "Exit status:"},
  };
  for (const char* language : {"da", "de", "en", "es", "fi", "fr", "it", "ja", "ko", "nb", "nl", "ru", "sv",
                               "zh_CN", "zh_TW"}) {
    const std::string help = TableText(language, 206);
    ASSERT_FALSE(help.empty()) << language;
    // The Linux -h, and the language's own help word, show the language's words.
    cases.push_back({std::string("--lang ") + language + " --emulate " + player + " -h", 0,
                     "\n  -" + help + " "});
    cases.push_back({std::string("--lang=") + language + " --emulate " + player + " -" + help, 0,
                     "-" + TableText(language, 198) + " "});
  }
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  for (const Case& c : cases) {
    const ToolResult r = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " " + c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.arguments << "\n" << r.output;
    if (c.status == 2) {
      EXPECT_NE(r.output.find("Try 'kivo-restore --help'"), std::string::npos) << r.output;
    }
    EXPECT_EQ(Snapshot(dir.Path()), before) << c.arguments;
    EXPECT_FALSE(fs::exists(privateFolder)) << c.arguments;
  }
}

// The program's option words in three languages (and the English words in
// a fourth), with a log path of capitals and blanks: each run restores the
// player, formats its data drive as FAT16 where asked, and writes its log
// to exactly that path, in English when asked.
TEST(KivoRestore, OptionWordsInThreeLanguagesAndALogPathWithBlanks) {
  struct Case {
    const char* arguments;  // LOG: the log file
    bool fat16;
    const char* logSays;
  };
  const Case cases[] = {
      {"--lang de -protokoll LOG -FAT16", true, "Wiederherstellung"},
      {"--lang=fr -journal=LOG anglais -unattended", false, "Restore started"},
      {"--lang es -registro LOG ingles -fat16 --quiet", true, "Restore started"},
      {"--lang ru -log LOG english -fat16 -autorestore", true, "Restore started"},
      {"-LOG LOG --json", false, "Restore started"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    const std::string player = dir.File("player");
    ASSERT_EQ(Emu("create " + player + " --capacity 1G").status, 0);
    fs::create_directories(dir.Path() / "Run Logs");
    const std::string log = dir.File("Run Logs/Restore Of The Player.LOG");
    std::string arguments = c.arguments;
    arguments.replace(arguments.find("LOG", arguments.find(' ') + 1), 3, "'" + log + "'");
    const ToolResult r = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --emulate " + player + " " +
                                 arguments);
    EXPECT_EQ(r.status, 0) << arguments << "\n" << r.output;
    const std::string logged = ReadAll(log);
    EXPECT_NE(logged.find(c.logSays), std::string::npos) << arguments << "\n" << logged;
    std::string head(1 << 20, '\0');
    std::ifstream(player + "/data.img", std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head.find("FAT16   ") != std::string::npos, c.fat16) << arguments;
    EXPECT_EQ(head.find("FAT32   ") != std::string::npos, !c.fat16) << arguments;
  }
}

// The exit statuses a script reads: 0 restored, 1 failed, 3 no player (the
// real machine offers none), 5 refused before any write (the player left
// before the first phase could open it), each with its result event.
TEST(KivoRestore, TheExitStatusSaysWhatHappened) {
  struct Case {
    const char* faults;  // for kivo-emu fault; nullptr: no --emulate
    int status;
    const char* says;  // in the result's text
  };
  const Case cases[] = {
      {"--clear", 0, "restored, verified and ejected"},
      // The failed step by name, and which copy it was.
      {"--fail-command 0x23", 1, "The restore failed at the step \\\"Writing the USB Mass Storage drive (first copy)\\\"."},
      // Gone while a firmware drive is written: that step is named, not a
      // retry of the preparation that could no longer run.
      {"--vanish-at 101", 1, "The restore failed at the step \\\"Writing the "},
      // A read-back that differs names the drive read back.
      {"--corrupt-read-back", 1, "The restore failed at the step \\\"Reading back the Boot Manager drive\\\"."},
      // Refused at the lock, before the first erase.
      {"--volume-busy", 5, "could not be locked"},
      // Restored, only not removed: said as such, and still no success.
      {"--eject-veto", 1, "The player has been restored and verified; only its removal failed."},
      // Restored and ejected, only its label not set: no success either.
      {"--label-unreadable", 1, "The player has been restored and verified; only its data drive's label could not be set."},
      // The verify reads the flash: a cache whose flush goes wrong is caught,
      // and the drive named.
      {"--volatile-cache corrupt", 1,
       "The restore failed at the step \\\"Reading back the USB Mass Storage drive (first copy)\\\"."},
      {"--volatile-cache sound", 0, "restored, verified and ejected"},
      {"--refuse-synchronize-cache", 0, "restored, verified and ejected"},
      // On the real machine (the virtual machine's tests allow the test
      // firmware there) with no player connected.
      {nullptr, 3, "no single usable player"},
      // Gone once the restore has opened it, before the first erase.
      {"--vanish-at 46", 5, "nothing was written to the player"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    const std::string player = dir.File("player");
    ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
    std::string emulate;
    if (c.faults != nullptr) {
      ASSERT_EQ(Emu("fault " + player + " " + c.faults).status, 0);
      emulate = "--emulate " + player;
    }
    const ToolResult r = RunTool(std::string("LC_ALL=C ") + (c.faults == nullptr ? "KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS=1 " : "") +
                                 KIVO_RESTORE_PATH + " --json " + emulate);
    EXPECT_EQ(r.status, c.status) << (c.faults ? c.faults : "") << "\n" << r.output;
    const std::size_t result = r.output.find("{\"event\":\"result\",\"exit\":" + std::to_string(c.status) + ",");
    ASSERT_NE(result, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.says, result), std::string::npos) << r.output;
    // Every run that did not restore the player has an error event.
    if (c.status != 0) {
      EXPECT_NE(r.output.find("{\"event\":\"error\""), std::string::npos) << r.output;
    }
  }
}

namespace {

// The number after "key" in a tool's output ("fats: 2"), 0 when missing.
std::uint64_t NumberAfter(const std::string& output, const std::string& key) {
  const std::size_t at = output.find(key);
  return at == std::string::npos ? 0 : std::strtoull(output.c_str() + at + key.size(), nullptr, 10);
}

// The bytes a restore must write to the player, from what outside tools
// read on it: every system drive whole (kivo-emu show), and on the data
// drive everything before the first file cluster (sfdisk for the
// partition, minfo for the file system) plus the sectors behind the
// partition, which are cleared too.
std::uint64_t BytesARestoreWrites(const std::string& player) {
  std::uint64_t bytes = 0, dataSectors = 0;
  std::istringstream show(RunTool(std::string(KIVO_EMU_PATH) + " show " + player).output);
  bool table = false;
  for (std::string line; std::getline(show, line);) {
    if (line.find("drive  type") != std::string::npos) table = true;
    std::istringstream row(line);
    std::string drive, type, tag;
    std::uint64_t size = 0;
    if (!table || !(row >> drive >> type >> tag >> size)) continue;
    if (type == "system") bytes += size;
    if (type == "data") dataSectors = size / 512;
  }
  const std::string image = player + "/data.img";
  const std::string table1 = RunTool(Tool("sfdisk") + " -d " + image).output;
  const std::uint64_t start = NumberAfter(table1, "start=");
  const std::uint64_t size = NumberAfter(table1, "size=");
  const std::string fs = RunTool(Tool("minfo") + " -i " + image + "@@" + std::to_string(start * 512) + " ::").output;
  const std::uint64_t reserved = NumberAfter(fs, "reserved (boot) sectors: ");
  const std::uint64_t fats = NumberAfter(fs, "fats: ");
  const std::uint64_t perFat = NumberAfter(fs, "sectors per fat: ") + NumberAfter(fs, "Big fatlen=");
  const bool fat32 = fs.find("disk type=\"FAT32   \"") != std::string::npos;
  // FAT16: the root folder's slots; FAT32: its first cluster.
  const std::uint64_t root = fat32 ? NumberAfter(fs, "cluster size: ")
                                   : (NumberAfter(fs, "max available root directory slots: ") * 32 + 511) / 512;
  EXPECT_TRUE(start > 0 && size > 0 && reserved > 0 && fats == 2 && perFat > 0 && root > 0) << table1 << fs;
  return bytes + 512 * (start + (dataSectors - start - size) + reserved + fats * perFat + root);
}

}  // namespace

// --json: one JSON object per line (checked by python's json module), one
// step event for every progress text the plain output shows, and byte
// counts that add up to what the player received: every byte written and
// every byte read back, in FAT16 and in FAT32.
TEST(KivoRestore, JsonEventsParseCarryEveryStepAndCountTheBytes) {
  for (const char* capacity : {"16M", "1G"}) {
    TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    const std::string plain = dir.File("plain"), json = dir.File("json");
    ASSERT_EQ(Emu("create " + plain + " --capacity " + std::string(capacity)).status, 0);
    ASSERT_EQ(Emu("create " + json + " --capacity " + std::string(capacity)).status, 0);
    const ToolResult text = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --emulate " + plain);
    ASSERT_EQ(text.status, 0) << text.output;
    const std::string events = dir.File("events.json");
    ASSERT_EQ(RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --emulate " + json + " --json >" + events).status, 0);
    const ToolResult parsed = RunTool(
        "python3 -c 'import json,sys\n"
        "for line in sys.stdin:\n"
        "  e = json.loads(line)\n"
        "  if e[\"event\"] == \"message\" and e[\"kind\"] == \"step\": print(\"step:\" + e[\"text\"])\n"
        "  if e[\"event\"] == \"result\": print(\"result: %d %d %d\" % (e[\"exit\"], e[\"written\"], e[\"read\"]))\n"
        "' <" + events);
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    // Every step line of the plain run is a step event, in the same order.
    std::string steps, expected;
    std::istringstream plainLines(text.output), jsonLines(parsed.output);
    for (std::string line; std::getline(plainLines, line);)
      if (line.compare(0, 2, "  ") == 0) expected += line.substr(2) + "\n";
    for (std::string line; std::getline(jsonLines, line);)
      if (line.compare(0, 5, "step:") == 0) steps += line.substr(5) + "\n";
    EXPECT_EQ(steps, expected);
    EXPECT_NE(steps.find("(second copy)"), std::string::npos) << steps;
    const std::uint64_t written = NumberAfter(parsed.output, "result: 0 ");
    const std::size_t at = parsed.output.find("result: 0 ");
    ASSERT_NE(at, std::string::npos) << parsed.output;
    std::istringstream result(parsed.output.substr(at + 10));
    std::uint64_t w = 0, r = 0;
    result >> w >> r;
    EXPECT_EQ(w, written);
    EXPECT_EQ(w, BytesARestoreWrites(json)) << capacity;
    EXPECT_EQ(r, w) << "every byte written is read back";
    // The plain run says the same in words.
    EXPECT_NE(text.output.find(" written, "), std::string::npos) << text.output;
  }
  // A player made by the run itself: still nothing but JSON on stdout.
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  const ToolResult fresh = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --json --emulate " +
                                   dir.File("new") + " | python3 -c 'import json,sys\n"
                                   "print(len([json.loads(line) for line in sys.stdin]))'");
  EXPECT_EQ(fresh.status, 0) << fresh.output;
  EXPECT_GT(std::atoi(fresh.output.c_str()), 40) << fresh.output;
}

// The progress events of --json, judged by python's json module: their
// bytes (written plus read back) rise to the restore's total, which every
// event carries from before the first byte on and which is what outside
// tools find written on the player, twice (every byte is read back); the
// percentage follows the bytes within 1%, never goes back, and is 100 only
// in the last event, after the eject. A run whose first attempt fails
// keeps what that attempt moved: its total grows by it, and the bytes still
// end at it.
TEST(KivoRestore, JsonProgressFollowsTheBytesToTheTotal) {
  struct Case {
    const char* what;
    const char* capacity;
    const char* options;
    const char* fault;  // a kivo-emu fault rule, or none
  };
  const Case cases[] = {
      {"16 MiB", "16M", "", nullptr},
      {"2 TiB", "2T", "", nullptr},
      {"1 GiB on Windows 98", "1G", "--windows 4.10", nullptr},
      {"16 MiB, a sector write failing once", "16M", "", "sub-command 0x23 after 20 fail once"},
  };
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  const std::string judge = dir.File("judge.py");
  std::ofstream(judge) << R"(import json, sys
p, result = [], None
for line in sys.stdin:
    e = json.loads(line)
    if e["event"] == "progress": p.append(e)
    if e["event"] == "result": result = e
rises = all(b["written"] >= a["written"] and b["read"] >= a["read"] and b["bytes"] >= a["bytes"]
            for a, b in zip(p, p[1:]))
# The bytes are the written and read ones, and no byte moves before the total is known.
sums = all(e["bytes"] == e["written"] + e["read"] and e["bytes"] <= e["total"] if e["total"] > 0
           else e["bytes"] == 0 for e in p)
held = all(b["percent"] >= a["percent"] for a, b in zip(p, p[1:]))
known = [e for e in p if e["total"] > 0]
deviation = max(abs(e["percent"] - 100.0 * e["bytes"] / e["total"]) for e in known)
moved = [e for e in p if e["bytes"] > 0]
print("events=%d rises=%d sums=%d held=%d first=%d final=%d bytes=%d result=%d hundreds=%d last=%d "
      "deviation=%d" % (len(p), rises, sums, held, moved[0]["total"], p[-1]["total"], p[-1]["bytes"],
      result["written"] + result["read"], len([e for e in p if e["percent"] == 100]), p[-1]["percent"],
      round(100 * deviation)))
)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string player = dir.File(std::string("player-") + c.capacity + (c.fault ? "-fault" : "") +
                                        (*c.options ? "-98" : ""));
    ASSERT_EQ(Emu("create " + player + " --capacity " + c.capacity).status, 0);
    if (c.fault != nullptr) {
      ASSERT_EQ(Emu("fault " + player + " --rule '" + c.fault + "'").status, 0);
    }
    const std::string events = player + ".json";
    ASSERT_EQ(RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --emulate " + player + " --json " +
                      c.options + " >" + events)
                  .status,
              0);
    const ToolResult judged = RunTool("python3 " + judge + " <" + events);
    ASSERT_EQ(judged.status, 0) << judged.output;
    const std::string& o = judged.output;
    EXPECT_GT(NumberAfter(o, "events="), 30u) << o;
    EXPECT_EQ(NumberAfter(o, "rises="), 1u) << o;
    EXPECT_EQ(NumberAfter(o, "sums="), 1u) << o;
    EXPECT_EQ(NumberAfter(o, "held="), 1u) << o;
    EXPECT_EQ(NumberAfter(o, "bytes="), NumberAfter(o, "final=")) << o;
    EXPECT_EQ(NumberAfter(o, "result="), NumberAfter(o, "final=")) << o;
    EXPECT_EQ(NumberAfter(o, "hundreds="), 1u) << "100% in the last event alone\n" << o;
    EXPECT_EQ(NumberAfter(o, "last="), 100u) << o;
    if (c.fault != nullptr) {
      EXPECT_GT(NumberAfter(o, "final="), NumberAfter(o, "first=")) << "the retried attempt adds to the total\n" << o;
      continue;
    }
    EXPECT_EQ(NumberAfter(o, "first="), NumberAfter(o, "final=")) << "the total is known before the first byte\n" << o;
    EXPECT_EQ(NumberAfter(o, "final="), 2 * BytesARestoreWrites(player)) << o;
    EXPECT_LE(NumberAfter(o, "deviation="), 100u) << "the percentage follows the bytes within 1%\n" << o;
  }
}

// On a terminal (a pseudo-terminal of util-linux's script) the bar is
// redrawn in place from the bytes: every frame once a byte has moved shows
// the bytes against the restore's total, its percentage lies within what
// those two (rounded as shown) allow, the percentage and the filled part
// never go back, and 100% comes only after the last step, the eject. On a
// 2 TiB player the format's tables are nearly all of the bytes, which a bar
// of steps shows as all but done.
TEST(KivoRestore, OnATerminalTheBarFollowsTheBytes) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  const std::string player = dir.File("player");
  ASSERT_EQ(Emu("create " + player + " --capacity 2T").status, 0);
  const std::string command = "LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --emulate " + player + " --yes";
  const ToolResult r = RunTool("printf '\\n' | " + Tool("script") + " -qec '" + command + "' /dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  // A shown amount ("517.9 MiB") as the bytes it may stand for.
  auto range = [](const std::string& number, const std::string& unit, double* low, double* high) {
    const std::map<std::string, double> units = {
        {"B", 1}, {"KiB", 1024.0}, {"MiB", 1048576.0}, {"GiB", 1073741824.0}, {"TiB", 1099511627776.0}};
    const double value = std::stod(number), scale = units.at(unit);
    const double slack = unit == "B" ? 0 : 0.05;
    *low = (value - slack) * scale;
    *high = (value + slack) * scale;
  };
  const std::regex frame(R"(\[([#.]{30})\] +([0-9]+)%  ([0-9.]+) (B|KiB|MiB|GiB|TiB)(?: / ([0-9.]+) (B|KiB|MiB|GiB|TiB))?)");
  const std::size_t lastStep = r.output.find("The player has been restored\r");
  ASSERT_NE(lastStep, std::string::npos) << r.output;
  int frames = 0, percent = 0, filled = 0, withTotal = 0;
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), frame); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const int p = std::stoi(m[2]);
    const int hashes = static_cast<int>(std::count(m[1].first, m[1].second, '#'));
    SCOPED_TRACE("frame " + std::to_string(frames) + ": " + m.str());
    ++frames;
    EXPECT_GE(p, percent) << "the percentage went back";
    EXPECT_GE(hashes, filled) << "the bar went back";
    EXPECT_LE(std::abs(hashes - p * 30 / 100), 1);
    percent = p;
    filled = hashes;
    if (p == 100) {
      EXPECT_GT(static_cast<std::size_t>(m.position()), lastStep) << "100% before the last step";
    }
    if (m[3] == "0" && m[4] == "B") continue;
    ASSERT_TRUE(m[5].matched) << "bytes moved, but no total shown";
    ++withTotal;
    double bytesLow = 0, bytesHigh = 0, totalLow = 0, totalHigh = 0;
    range(m[3], m[4], &bytesLow, &bytesHigh);
    range(m[5], m[6], &totalLow, &totalHigh);
    EXPECT_GE(p, std::floor(100 * bytesLow / totalHigh) - 1);
    EXPECT_LE(p, std::ceil(100 * bytesHigh / totalLow) + 1);
  }
  EXPECT_GT(frames, 30);
  EXPECT_GT(withTotal, 10);
  EXPECT_EQ(percent, 100) << "the last frame shows the end";
}

// On a terminal (a pseudo-terminal of util-linux's script) the run asks
// first, in the user's language: "n" leaves the player untouched (exit 5),
// the language's own yes (German "j") restores it; --yes does not ask, but
// names the player before the first write.
TEST(KivoRestore, OnATerminalItAsksFirst) {
  struct Case {
    const char* answer;
    const char* options;
    int status;
    bool asked;
  };
  const Case cases[] = {
      {"n", "--lang de", 5, true}, {"", "--lang de", 5, true}, {"j", "--lang de", 0, true},
      {"y", "", 0, true},          {"", "--yes", 0, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    const std::string player = dir.File("player");
    ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
    const auto before = Snapshot(player);
    const std::string command = "LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --emulate " + player + " " +
                                c.options;
    const ToolResult r = RunTool("printf '" + std::string(c.answer) + "\\n' | " + Tool("script") + " -qec '" +
                                 command + "' /dev/null");
    EXPECT_EQ(r.status, c.status) << c.answer << " " << c.options << "\n" << r.output;
    const bool german = std::string(c.options) == "--lang de";
    const std::string question = german ? "Alles darauf wird gelöscht. [j/N]" : "Everything on it is erased. [y/N]";
    EXPECT_EQ(r.output.find(question) != std::string::npos, c.asked) << r.output;
    // The question names the player first, from its identity alone; without
    // a question the player is named all the same, before it is written to.
    const std::string named = german ? "Der Player " + fs::absolute(player).string() +
                                           ": Seriennummer KT0123456789AB, Kapazität 15.0 MiB, Firmware-Version 1.1.5."
                                     : "The player " + fs::absolute(player).string() +
                                           ": serial number KT0123456789AB, capacity 15.0 MiB, firmware version 1.1.5.";
    EXPECT_NE(r.output.find(named), std::string::npos) << r.output;
    if (!c.asked) {
      EXPECT_LT(r.output.find(named), r.output.find("Opening the player's drive")) << r.output;
    }
    if (c.status == 5) {
      EXPECT_NE(r.output.find("Es wurde nichts getan"), std::string::npos) << r.output;
      EXPECT_EQ(Snapshot(player), before) << c.answer;
    }
  }
}

// --list: one line (or one JSON object) per player, with its mode, serial
// number, family, capacity, firmware, device node and USB port (JSON: the
// simulated machine's drive letter too, and where it is mounted); the
// player's files stay byte for byte as they were, in recovery mode too
// (it is not sent its firmware), and so do those of a player with blank media.
TEST(KivoRestore, ListNamesEachPlayerAndTouchesNothing) {
  struct Case {
    const char* state;
    const char* line;  // after "player: ", up to the device node
    const char* json;  // the player event's fields, up to the device
  };
  const Case cases[] = {
      {"factory", "mass storage, serial KV00LIST00, family 129, capacity 15.0 MiB, firmware 1.1.5, device ",
       R"("mode":"mass storage","serial":"KV00LIST00","family":129,"capacity":15728640,"blank":false,"firmware":"1.1.5","drive":"E:","device":)"},
      {"erased", "mass storage, serial KV00LIST00, family 129, capacity unknown, firmware none (blank media), device ",
       R"("mode":"mass storage","serial":"KV00LIST00","family":129,"capacity":null,"blank":true,"firmware":null,"drive":"E:","device":)"},
      {"recovery", "recovery, serial unknown, family unknown, capacity unknown, firmware unknown, device ",
       R"("mode":"recovery","serial":null,"family":null,"capacity":null,"blank":false,"firmware":null,"drive":null,"device":)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    const std::string player = dir.File("player");
    ASSERT_EQ(Emu("create " + player + " --capacity 16M --serial KV00LIST00 --state " + c.state).status, 0);
    const auto before = Snapshot(player);
    const std::string device = "\"" + fs::absolute(player).string() + "\"";
    const ToolResult text = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --list --emulate " + player);
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("players connected: 1\n"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("player: " + std::string(c.line) + fs::absolute(player).string() + ", usb 1-1\n"),
              std::string::npos)
        << c.state << "\n" << text.output;
    const ToolResult json = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --list --json --emulate " + player);
    EXPECT_EQ(json.status, 0) << json.output;
    // First the firmware a restore would write, then the players.
    EXPECT_EQ(json.output, "{\"event\":\"firmware\",\"version\":\"1.1.5\",\"families\":[128,129],\"test\":true,"
                           "\"path\":null,\"text\":\"Firmware to write: version 1.1.5 for the families 128, 129; test "
                           "firmware, good for emulated players only.\"}\n"
                           "{\"event\":\"players\",\"count\":1}\n{\"event\":\"player\"," +
                               std::string(c.json) + device + ",\"generic\":null,\"usb\":\"1-1\",\"mounts\":[]}\n")
        << c.state;
    EXPECT_EQ(Snapshot(player), before) << c.state;
    EXPECT_NE(Emu("show " + player).output.find(std::string(c.state) == "recovery" ? "recovery" : "mass-storage"),
              std::string::npos);
  }
}

// Without a terminal the emulated player is restored as before (the tests
// and scripts rely on it); --wait with a player there waits for nothing.
TEST(KivoRestore, WaitWithAPlayerConnectedGoesAheadAtOnce) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  const std::string player = dir.File("player");
  ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
  const ToolResult r = RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --wait 600 --emulate " + player +
                               " </dev/null");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("waiting up to"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("restored, verified and ejected"), std::string::npos) << r.output;
}

// A player in recovery mode whose firmware download fails stays connected:
// the run names the step and the device's error, and exits 1, never "no
// player" (3).
TEST(KivoRestore, AFailedRecoveryDownloadIsNamed) {
  struct Case {
    const char* fault;
    const char* error;
  };
  const Case cases[] = {
      {"fail", "The firmware could not be sent to the player in recovery mode."},
      {"short", "The firmware could not be sent to the player in recovery mode."},
      {"hang", "The player in recovery mode did not answer in time."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    const std::string player = dir.File("player");
    ASSERT_EQ(Emu("create " + player + " --state recovery").status, 0);
    ASSERT_EQ(Emu("fault " + player + " --recovery-write " + c.fault).status, 0);
    const ToolResult r = RunTool("XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C " KIVO_RESTORE_PATH
                                 " --yes --json --emulate " + player);
    EXPECT_EQ(r.status, 1) << r.output;
    const std::size_t result = r.output.find("{\"event\":\"result\",\"exit\":1,");
    ASSERT_NE(result, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Sending the firmware to the player in recovery mode", result), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(c.error, result), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"details\":\"The system reported: "), std::string::npos) << r.output;
  }
}

namespace {

// Every file of an emulated player's folder and its bytes.
std::map<std::string, std::string> PlayerFiles(const fs::path& player) {
  std::map<std::string, std::string> files;
  // The player's lock is whoever drives it, not the player.
  for (const auto& e : fs::recursive_directory_iterator(player))
    if (e.is_regular_file() && e.path().filename() != emu::kLockFile)
      files[fs::relative(e.path(), player).string()] = ReadAll(e.path());
  return files;
}

}  // namespace

// The program's own packages are test firmware: it says so, restores
// emulated players, and refuses a real one before anything is sent to it,
// saying how to give the real packages; the virtual machine's tests allow
// it with their switch.
TEST(KivoRestore, TestFirmwareNeverReachesARealPlayer) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  const std::string restore = std::string("LC_ALL=C ") + KIVO_RESTORE_PATH;
  ToolResult r = RunTool(restore + " --json --yes");
  EXPECT_EQ(r.status, 5) << r.output;
  EXPECT_NE(r.output.find("{\"event\":\"firmware\",\"version\":\"1.1.5\",\"families\":[128,129],\"test\":true,"
                          "\"path\":null"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("{\"event\":\"result\",\"exit\":5,"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("carries test firmware only"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--firmware PATH"), std::string::npos) << r.output;
  r = RunTool(restore + " --yes");
  EXPECT_EQ(r.status, 5) << r.output;
  EXPECT_NE(r.output.find("version 1.1.5 for the families 128, 129; test firmware"), std::string::npos) << r.output;
  // Listing touches nothing and is not refused; it names the firmware.
  r = RunTool(restore + " --list");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("test firmware, good for emulated players only"), std::string::npos) << r.output;
  r = RunTool("KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS=1 " + restore + " --yes");
  EXPECT_EQ(r.status, 3) << r.output;
  // The user's packages are no test firmware.
  const fs::path packages = dir.Path() / "packages";
  fs::create_directories(packages);
  fs::copy_file(fs::path(KIVO_SOURCE_DIR) / "resources/descriptor/desc.plist", packages / "desc.plist");
  for (const char* family : {"128", "129"})
    fs::copy_file(fs::path(KIVO_FIRMWARE_DIR) / (std::string(family) + ".zip"),
                  packages / ("IDR_FIRMWARE-" + std::string(family) + ".1.1.5.zip"));
  r = RunTool(restore + " --yes --firmware " + packages.string());
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("version 1.1.5 for the families 128, 129, from " + packages.string()), std::string::npos)
      << r.output;
  // An emulated player gets the test firmware as always.
  const std::string player = dir.File("player");
  ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
  r = RunTool(restore + " --emulate " + player);
  EXPECT_EQ(r.status, 0) << r.output;
}

// --firmware: a folder of packages and a Windows program file that carries
// them restore an emulated player with exactly their images; each damaged
// form is refused (exit 5) naming its file, before the player is touched.
TEST(KivoRestore, TheUsersPackagesAreWrittenOrRefusedBeforeThePlayerIsTouched) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  const std::string descriptor = ReadAll(fs::path(KIVO_SOURCE_DIR) / "resources/descriptor/desc.plist");
  std::map<std::string, std::string> archives;
  for (const char* family : {"128", "129"})
    archives["IDR_FIRMWARE-" + std::string(family) + ".1.1.5"] = ReadAll(fs::path(KIVO_FIRMWARE_DIR) / (std::string(family) + ".zip"));
  auto folder = [&](const std::string& name, const std::string& damagedArchive, const std::string& bytes) {
    const fs::path f = dir.Path() / name;
    fs::create_directories(f);
    std::ofstream(f / "desc.plist", std::ios::binary) << descriptor;
    for (const auto& [archive, data] : archives) {
      if (archive == damagedArchive && bytes.empty()) continue;
      std::ofstream(f / (archive + ".zip"), std::ios::binary) << (archive == damagedArchive ? bytes : data);
    }
    return f.string();
  };
  auto program = [&](const std::string& name, bool sixtyFour, std::size_t cut) {
    std::vector<PeFixtureResource> resources = {{"DESC", "IDR_DESC", descriptor}};
    for (const auto& [archive, data] : archives) resources.push_back({"FIRM", archive, data});
    std::string bytes = MakePeFile(sixtyFour, resources).bytes;
    if (cut != 0) bytes.resize(cut);
    const std::string file = dir.File(name);
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  };
  struct Case {
    std::string path;
    int status;
    std::string says;
  };
  const std::string good = folder("good", "", "");
  const std::vector<Case> cases = {
      {good, 0, "restored, verified and ejected"},
      {program("win32.exe", false, 0), 0, "restored, verified and ejected"},
      {program("win64.exe", true, 0), 0, "restored, verified and ejected"},
      {folder("without129", "IDR_FIRMWARE-129.1.1.5", ""), 5, "it has no archive IDR_FIRMWARE-129.1.1.5"},
      {folder("corrupt", "IDR_FIRMWARE-128.1.1.5", archives["IDR_FIRMWARE-128.1.1.5"].substr(0, 5000)), 5,
       "corrupt/IDR_FIRMWARE-128.1.1.5.zip cannot be used"},
      {program("cut.exe", true, 300000), 5, "cut.exe cannot be used: the bytes of resource FIRM/"},
  };
  for (const Case& c : cases) {
    const std::string player = dir.File("player-" + fs::path(c.path).filename().string());
    ASSERT_EQ(Emu("create " + player + " --capacity 16M").status, 0);
    const std::map<std::string, std::string> before = PlayerFiles(player);
    const ToolResult r =
        RunTool("LC_ALL=C " + std::string(KIVO_RESTORE_PATH) + " --json --emulate " + player + " --firmware " + c.path);
    EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.path << "\n" << r.output;
    if (c.status == 0) {
      EXPECT_NE(r.output.find("\"test\":false,\"path\":" + std::string("\"") + c.path + "\""), std::string::npos)
          << r.output;
      // The player holds the given images: its USB mass-storage drive
      // begins with the image after the file's version header.
      const std::string file = ReadAll(fs::path(KIVO_FIRMWARE_DIR) / "129" / "usbmsc.sb");
      const std::string image = file.substr(file.find("\x1aSTMP") + 5);
      EXPECT_EQ(ReadAll(fs::path(player) / "drive-02.bin").substr(0, image.size()), image) << c.path;
    } else {
      EXPECT_EQ(PlayerFiles(player), before) << c.path << ": the player was touched";
    }
  }
}

namespace {

// The terminal columns of a line of UTF-8 text, as the C library counts them.
int TerminalColumns(const std::string& line) {
  std::wstring wide(line.size() + 1, L'\0');
  const std::size_t n = std::mbstowcs(wide.data(), line.c_str(), wide.size());
  if (n == static_cast<std::size_t>(-1)) return -1;
  return ::wcswidth(wide.c_str(), n);
}

}  // namespace

// The --record and --player options' help, translated texts, are broken
// into lines a terminal of 80 columns shows whole, in every language, their
// continuation lines indented under the text.
TEST(KivoRestore, TheRecordHelpFitsEightyColumnsInEveryLanguage) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (const char* option : {"      --record FILE    ", "      --player P       ", "      --all            "}) {
    for (const char* language : {"da", "de", "en", "es", "fi", "fr", "it", "ja", "ko", "nb", "nl", "ru", "sv",
                                 "zh_CN", "zh_TW"}) {
      SCOPED_TRACE(std::string(option) + language);
      const ToolResult r = Restore(std::string("--lang=") + language + " --help");
      ASSERT_EQ(r.status, 0) << r.output;
      std::istringstream lines(r.output);
      std::string line;
      bool inOption = false;
      int optionLines = 0;
      while (std::getline(lines, line)) {
        if (line.rfind(option, 0) == 0) {
          inOption = true;
        } else if (inOption && line.rfind("                       ", 0) != 0) {
          break;
        }
        if (!inOption) continue;
        ++optionLines;
        const int columns = TerminalColumns(line);
        EXPECT_GE(columns, 0) << line;
        EXPECT_LE(columns, 80) << line;
      }
      EXPECT_GE(optionLines, 2) << r.output;
    }
  }
}
