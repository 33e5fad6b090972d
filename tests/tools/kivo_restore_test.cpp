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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/emulated_player.h"
#include "platform/host_machine.h"
#include "support/fat_check.h"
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
  void CloseOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }
  // Until an entry of folder is deleted (inotify), reading the output
  // meanwhile. False when the run ended first, or after a minute (a guard
  // against a hang, never reached when the run behaves).
  bool WaitForDeletionIn(const fs::path& folder) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_DELETE) < 0) return false;
    bool deleted = false;
    for (bool open = true; open && !deleted;) {
      pollfd fds[2] = {{watch, POLLIN, 0}, {output_, POLLIN, 0}};
      if (::poll(fds, 2, 60000) <= 0) break;
      deleted = (fds[0].revents & POLLIN) != 0;
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        char buffer[4096];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n > 0) output += std::string(buffer, static_cast<std::size_t>(n));
        open = n > 0;
      }
    }
    ::close(watch);
    return deleted;
  }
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
    EXPECT_NE(r.status, 0);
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
    EXPECT_NE(r.output.find("Writing the root folder\n  Clearing sectors\n  Unlocking the player's drive"),
              std::string::npos)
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
    EXPECT_NE(r.output.find("usage: kivo-restore"), std::string::npos) << bad << r.output;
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
