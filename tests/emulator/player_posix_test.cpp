// The emulated player's tests that need the POSIX system itself: the
// descriptors the process holds open (/proc), a child process that may hang
// or run out of room (fork, a file size limit), FIFOs, devices and links in
// the player's folder, a file removed while the player has it open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/emulated_player.h"
#include "support/temp_dir.h"
#include "tests/emulator/raw_player.h"

namespace {

using emu_test::RawPlayer;
using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : ~0ull;
}

// The files of a directory this process holds open.
std::multiset<std::string> OpenFilesIn(const std::string& directory) {
  const std::string root = std::filesystem::canonical(directory).string() + "/";
  std::multiset<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind(root, 0) == 0) open.insert(target.substr(root.size()));
  }
  return open;
}

// An erase leaves a drive file that holds nothing as it is, but makes one
// anew that someone removed while the player had it open.
TEST_F(RawPlayer, AnEraseMakesAMissingDriveFileAnew) {
  const std::string file = player->Directory() + "/drive-02.bin";
  std::vector<std::uint8_t> sector(2048, 0);
  ASSERT_EQ(Send({0xC4, 0x13, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, &sector).status, 0);  // opens it
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_EQ(Send({0xC5, 0x2F, 2}, false, nullptr).status, 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, 0);

  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(Send({0xC5, 0x2F, 2}, false, nullptr).status, 0);
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, 0);
  sector.assign(2048, 0x3C);
  ASSERT_EQ(Send({0xC5, 0x23, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, &sector).status, 0);
  EXPECT_EQ(FileSize(file), 2048u);
}

// A volume handle keeps the extent it read from the partition table only
// while the player's first sector stands: a new table written through the
// disk's handle or the player's own medium, or a new image, moves it.

// The player's files stay open while it is connected, not opened for each
// command, and are closed when it leaves: disconnected, vanished, reset.
TEST_F(RawPlayer, FilesStayOpenWhileConnected) {
  const std::string dir = player->Directory();
  std::vector<std::uint8_t> sector(2048, 0);
  ASSERT_EQ(Send({0xC4, 0x13, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, &sector).status, 0);
  const std::multiset<std::string> open = OpenFilesIn(dir);
  EXPECT_EQ(open, (std::multiset<std::string>{"data.img", "drive-02.bin"}));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Send({0xC5, 0x23, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, &sector).status, 0);
    ASSERT_EQ(Send({0xC4, 0x13, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, &sector).status, 0);
  }
  EXPECT_EQ(OpenFilesIn(dir), open);
  player->Disconnect();
  EXPECT_TRUE(OpenFilesIn(dir).empty());

  // Used again, it opens what it needs; a chip reset closes it all.
  ASSERT_EQ(Send({0xC4, 0x13, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, &sector).status, 0);
  EXPECT_EQ(OpenFilesIn(dir), std::multiset<std::string>{"drive-03.bin"});
  bool restarted = false;
  player->onRestart = [&] { restarted = true; };
  ASSERT_EQ(Send({0xC5, 0x31}, false, nullptr).status, 0);
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(OpenFilesIn(dir).empty());

  ASSERT_EQ(Send({0xC4, 0x13, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, &sector).status, 0);
  EXPECT_FALSE(OpenFilesIn(dir).empty());
  emu::Faults faults;
  faults.vanishAtCommand = player->CommandCount() + 1;
  player->SetFaults(faults);
  EXPECT_EQ(Send({0xC4, 0x13, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, &sector).transportError,
            plat::ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(OpenFilesIn(dir).empty());
  player.reset();
  EXPECT_TRUE(OpenFilesIn(dir).empty());
}

// Name, kind, size and content of every file of a folder, without following
// links: what a refused open must leave as it was.
std::map<std::string, std::string> FolderPrint(const std::string& directory) {
  std::map<std::string, std::string> print;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
    if (S_ISREG(st.st_mode) && st.st_size < (1 << 22)) what += " " + ReadWholeFile(entry.path().string());
    print[entry.path().filename().string()] = what;
  }
  return print;
}

// Opens the player of a folder in a child process, so that a hang or a
// runaway read is seen rather than suffered: the child's answer (opened or
// refused, the reason, the memory it grew by), or a note that it gave none
// within the bound.
struct ChildOpen {
  bool answered = false;
  bool opened = false;
  long grownKiB = 0;
  std::string error;
};
ChildOpen OpenInAChild(const std::string& directory) {
  ChildOpen result;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return result;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    std::string error;
    const bool opened = emu::EmulatedPlayer::Open(directory, &error) != nullptr;
    ::getrusage(RUSAGE_SELF, &after);
    const std::string answer = std::string(opened ? "1" : "0") + " " +
                               std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + error;
    (void)!::write(pipeFds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string answer;
  pollfd wait{pipeFds[0], POLLIN, 0};
  // A bounded wait for the child's answer: an open that blocks never gives one.
  while (::poll(&wait, 1, 20000) == 1) {
    char buffer[4096];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (answer.size() < 3) return result;
  result.answered = true;
  result.opened = answer[0] == '1';
  std::istringstream parts(answer.substr(2));
  parts >> result.grownKiB;
  std::getline(parts, result.error);
  return result;
}

TEST(PlayerStateFile, HostileStateFilesAreRefusedAtOnceAndLeftAlone) {
  TempDir temp;
  std::string error;
  const std::string good = temp.File("good");
  ASSERT_TRUE(emu::EmulatedPlayer::Create(good, emu::PlayerState{}, true, &error)) << error;
  const std::string text = ReadWholeFile(good + "/player.txt");
  const std::string outside = temp.Write("outside.txt", text);
  const bool mayMakeDevices = ::geteuid() == 0;
  struct Case {
    const char* what;
    const char* file;  // of the player's folder
    std::function<void(const std::string& path)> make;
    const char* said;  // in the reason
  };
  auto write = [](std::string content) {
    return [content](const std::string& path) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    };
  };
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) & 0xFF));
  const std::string big = text + "# " + std::string(2 << 20, 'x') + "\n";
  const Case cases[] = {
      {"empty", "player.txt", write(""), "player.txt line 1: the file is empty"},
      {"cut in a line", "player.txt", write(text.substr(0, text.size() / 2)), "player.txt line"},
      {"cut between lines", "player.txt", write(text.substr(0, text.find("\nvendor") + 1)), "serial"},
      {"without its capacity", "player.txt",
       write(text.substr(0, text.find("capacity")) + text.substr(text.find('\n', text.find("capacity")) + 1)),
       "capacity"},
      {"garbage", "player.txt", write(garbage), "player.txt line"},
      {"2 MiB", "player.txt", write(big), "larger than"},
      {"a FIFO", "player.txt", [](const std::string& path) { ::unlink(path.c_str()); ::mkfifo(path.c_str(), 0644); },
       "not a regular file"},
      {"a folder", "player.txt",
       [](const std::string& path) {
         ::unlink(path.c_str());
         std::filesystem::create_directory(path);
       },
       "is a folder"},
      {"a link to a state elsewhere", "player.txt",
       [&](const std::string& path) {
         ::unlink(path.c_str());
         std::filesystem::create_symlink(outside, path);
       },
       "is a link"},
      {"a link to /dev/zero", "player.txt",
       [](const std::string& path) {
         ::unlink(path.c_str());
         std::filesystem::create_symlink("/dev/zero", path);
       },
       "is a link"},
      {"the zero device", "player.txt",
       [](const std::string& path) {
         ::unlink(path.c_str());
         ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5));
       },
       "not a regular file"},
      {"a 2 MiB journal", emu::kJournalFile, write(std::string(2 << 20, '\n')), "larger than"},
      {"a FIFO journal", emu::kJournalFile, [](const std::string& path) { ::mkfifo(path.c_str(), 0644); },
       "not a regular file"},
      {"a journal linked elsewhere", emu::kJournalFile,
       [&](const std::string& path) { std::filesystem::create_symlink(outside, path); }, "is a link"},
      {"a journal of garbage", emu::kJournalFile, write("drive = nothing\n"), "line 1"},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "the zero device" && !mayMakeDevices) {
      std::printf("skipped \"%s\": only the superuser may make a device file\n", c.what);
      continue;
    }
    const std::string dir = temp.File("p" + std::to_string(++made));
    std::filesystem::copy(good, dir);
    c.make(dir + "/" + c.file);
    const auto before = FolderPrint(dir);
    const ChildOpen child = OpenInAChild(dir);
    ASSERT_TRUE(child.answered) << "the open hung or died";
    EXPECT_FALSE(child.opened);
    EXPECT_NE(child.error.find(dir + "/"), std::string::npos) << child.error;
    EXPECT_NE(child.error.find(c.said), std::string::npos) << child.error;
    EXPECT_LT(child.grownKiB, 64 * 1024) << "KiB";
    EXPECT_EQ(FolderPrint(dir), before);
    emu::PlayerState state;
    EXPECT_FALSE(emu::PlayerState::Load(dir, &state, &error));
  }
  // The player itself opens, and an empty journal (one a killed process
  // made but never wrote) holds no change.
  std::ofstream(good + "/" + emu::kJournalFile).flush();
  EXPECT_TRUE(OpenInAChild(good).opened);
}

// The player's media files are its own: a link to a file elsewhere is
// refused, never followed, and the file it names is left as it was.
TEST(PlayerMediaFiles, ALinkOutOfTheFolderIsNeverFollowed) {
  TempDir temp;
  std::string error;
  const std::string content(100000, 'k');
  for (const char* name : {"data.img", "drive-01.bin"}) {
    SCOPED_TRACE(name);
    const std::string dir = temp.File(std::string("p-") + name);
    ASSERT_TRUE(emu::EmulatedPlayer::Create(dir, emu::PlayerState{}, true, &error)) << error;
    const std::string outside = temp.Write(std::string("outside-") + name, content);
    std::filesystem::remove(dir + "/" + name);
    std::filesystem::create_symlink(outside, dir + "/" + name);
    auto player = emu::EmulatedPlayer::Open(dir, &error);
    if (std::string(name) == "data.img") {
      EXPECT_FALSE(player);
      EXPECT_NE(error.find(dir + "/data.img is a link"), std::string::npos) << error;
    } else {
      ASSERT_TRUE(player) << error;
      std::vector<std::uint8_t> drive;
      EXPECT_FALSE(player->ReadDrive(1, &drive));
      // A write of its first sector fails as a flash failure.
      std::vector<std::uint8_t> sector(emu::kSystemSectorSize, 0x5A);
      std::vector<std::uint8_t> cdb(16, 0);
      cdb[0] = 0xC5;  // vendor send
      cdb[1] = 0x23;  // write sectors
      cdb[2] = 1;
      cdb[14] = 1;
      ScsiCommand c;
      c.cdb = cdb.data();
      c.cdbLength = 16;
      c.data = sector.data();
      c.dataLength = static_cast<std::uint32_t>(sector.size());
      EXPECT_NE(player->Execute(c).status, 0);
      player.reset();
    }
    EXPECT_EQ(ReadWholeFile(outside), content);
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/" + name));
  }
}

// A save that cannot be whole on the disk fails the command that caused
// it, and the state saved before stays as it was: a full disk (a file size
// limit in a child process, the way a test that may not mount a small file
// system makes one), and a folder in the way of the new state's file.
TEST(PlayerStateFile, ASaveThatFailsFailsItsCommandAndKeepsTheOldState) {
  TempDir temp;
  std::string error;
  enum class Way { kFullDisk, kFolderInTheWay };
  for (const Way way : {Way::kFullDisk, Way::kFolderInTheWay}) {
    const bool full = way == Way::kFullDisk;
    SCOPED_TRACE(full ? "a full disk" : "a folder named player.txt.new");
    const std::string dir = temp.File(full ? "full" : "folder");
    ASSERT_TRUE(emu::EmulatedPlayer::Create(dir, emu::PlayerState{}, true, &error)) << error;
    const std::string before = ReadWholeFile(dir + "/player.txt");
    if (!full) std::filesystem::create_directory(dir + "/player.txt.new");
    const pid_t child = ::fork();
    if (child == 0) {
      // Each answer is one exit status: 0 the erase failed as a device
      // error, 1 it succeeded, 2 the player did not open.
      auto player = emu::EmulatedPlayer::Open(dir, nullptr);
      if (!player) ::_exit(2);
      if (full) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};  // less than a state file
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::uint8_t cdb[16] = {0xC5, 0x07};  // erase the media
      ScsiCommand c;
      c.cdb = cdb;
      c.cdbLength = sizeof cdb;
      const ScsiOutcome o = player->Execute(c);
      ::_exit(o.status == 2 && o.sense.size() >= 14 && o.sense[2] == 9 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the erase whose state was not saved succeeded";
    EXPECT_EQ(ReadWholeFile(dir + "/player.txt"), before);
    if (full) {
      EXPECT_FALSE(std::filesystem::exists(dir + "/player.txt.new"));
    }
    emu::PlayerState state;
    EXPECT_TRUE(emu::PlayerState::Load(dir, &state, &error)) << error;
    EXPECT_TRUE(state.allocated);
    // The state is kept: a save whose file is in the way says so.
    if (!full) {
      EXPECT_FALSE(state.Save(dir, &error));
      EXPECT_NE(error.find(dir + "/player.txt.new"), std::string::npos) << error;
    }
  }
}

}  // namespace
