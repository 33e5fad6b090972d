// Several emulated players on one machine (--emulate once per folder):
// --list tells each apart by its device and USB port, even two with the same
// serial number; --player restores exactly the one it names and sends the
// others nothing (their folders stay byte for byte as they were); a
// --player that names none, or more than one, is refused before anything is
// written, naming what was asked and the players seen.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "emulator/player_lock.h"
#include "support/fat_check.h"
#include "support/player_snapshot.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

ToolResult Emu(const std::string& arguments) { return RunTool(std::string(KIVO_EMU_PATH) + " " + arguments); }

// Every file of a player's folder by the extents of its data (the lock is
// whoever drives the player, not the player).
std::map<std::string, std::string> Folder(const fs::path& player) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(player))
    if (e.is_regular_file() && e.path().filename() != emu::kLockFile)
      files[e.path().filename().string()] = FileExtents(e.path().string());
  return files;
}

// The players of a case, each made by kivo-emu create with these options.
constexpr const char* kSerialA = "--capacity 16M --state erased --serial KV00AAAA0001";
constexpr const char* kSerialB = "--capacity 16M --state erased --serial KV00BBBB0002";
constexpr const char* kRecovery = "--capacity 16M --state recovery --serial KV00CCCC0003";

struct World {
  TempDir dir;
  std::vector<std::string> folders;
  std::vector<std::map<std::string, std::string>> before;

  explicit World(const std::vector<const char*>& players) {
    for (std::size_t i = 0; i < players.size(); ++i) {
      folders.push_back(dir.File("p" + std::to_string(i)));
      EXPECT_EQ(Emu("create " + folders.back() + " " + players[i]).status, 0);
      before.push_back(Folder(folders.back()));
    }
  }
  std::string Emulate() const {
    std::string arguments;
    for (const std::string& f : folders) arguments += " --emulate " + f;
    return arguments;
  }
  ToolResult Restore(const std::string& arguments) const {
    return RunTool("XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C " KIVO_RESTORE_PATH " " + arguments +
                   Emulate() + " </dev/null");
  }
  std::string Absolute(std::size_t i) const { return fs::absolute(folders[i]).string(); }
};

TEST(SeveralPlayers, ListTellsEachApartByDeviceAndUsbPort) {
  struct Case {
    const char* name;
    std::vector<const char*> players;
    std::vector<std::string> lines;  // each player's line, up to its device
  };
  const Case cases[] = {
      {"two serials and one in recovery mode",
       {kSerialA, kSerialB, kRecovery},
       {"player: mass storage, serial KV00AAAA0001, family 129, capacity unknown, firmware none (blank media), "
        "device ",
        "player: mass storage, serial KV00BBBB0002, family 129, capacity unknown, firmware none (blank media), "
        "device ",
        "player: recovery, serial unknown, family unknown, capacity unknown, firmware unknown, device "}},
      {"the same serial on two",
       {kSerialA, kSerialA},
       {"player: mass storage, serial KV00AAAA0001, family 129, capacity unknown, firmware none (blank media), "
        "device ",
        "player: mass storage, serial KV00AAAA0001, family 129, capacity unknown, firmware none (blank media), "
        "device "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const World world(c.players);
    const ToolResult text = world.Restore("--list");
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("players connected: " + std::to_string(c.players.size()) + "\n"), std::string::npos)
        << text.output;
    const ToolResult json = world.Restore("--list --json");
    EXPECT_EQ(json.status, 0) << json.output;
    for (std::size_t i = 0; i < c.players.size(); ++i) {
      const std::string usb = "1-" + std::to_string(i + 1);
      EXPECT_NE(text.output.find(c.lines[i] + world.Absolute(i) + ", usb " + usb + "\n"), std::string::npos)
          << text.output;
      EXPECT_NE(json.output.find("\"device\":\"" + world.Absolute(i) + "\",\"generic\":null,\"usb\":\"" + usb + "\",\"mounts\":[]}"),
                std::string::npos)
          << json.output;
    }
    for (std::size_t i = 0; i < c.players.size(); ++i) EXPECT_EQ(Folder(world.folders[i]), world.before[i]) << i;
  }
}

TEST(SeveralPlayers, PlayerRestoresOnlyTheOneNamed) {
  struct Case {
    const char* name;
    std::vector<const char*> players;
    std::string player;  // the --player value; "@N": player N's folder, "~N": a link to it
    int exit;
    int restored;         // the player written to; -1: none
    const char* message;  // in the output
  };
  const Case cases[] = {
      {"by serial number", {kSerialA, kSerialB}, "KV00BBBB0002", 0, 1, "restored, verified and ejected"},
      {"by serial number, the first", {kSerialA, kSerialB, kRecovery}, "KV00AAAA0001", 0, 0,
       "restored, verified and ejected"},
      {"the same serial on two, by device", {kSerialA, kSerialA}, "@1", 0, 1, "restored, verified and ejected"},
      {"by a link to its device", {kSerialA, kSerialB}, "~0", 0, 0, "restored, verified and ejected"},
      {"the one in recovery mode", {kSerialA, kRecovery}, "recovery", 0, 1, "restored, verified and ejected"},
      {"a serial number on two", {kSerialA, kSerialA}, "KV00AAAA0001", 3, -1,
       "--player KV00AAAA0001 names 2 players (named above). Nothing was written."},
      {"none of them", {kSerialA, kSerialB}, "KV00ZZZZ9999", 3, -1,
       "no player connected is --player KV00ZZZZ9999 (players seen: 2, named above). Nothing was written."},
      {"recovery without one in recovery mode", {kSerialA, kSerialB}, "recovery", 3, -1,
       "no player connected is --player recovery"},
      {"two in recovery mode", {kRecovery, kRecovery, kSerialA}, "recovery", 3, -1,
       "--player recovery names 2 players (named above). Nothing was written. Connect only one player in recovery"},
      {"several without --player", {kSerialA, kSerialB}, "", 3, -1,
       "more than one player is or was connected: 2. Nothing was written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const World world(c.players);
    std::string wanted = c.player;
    if (!wanted.empty() && wanted[0] == '@') wanted = world.Absolute(std::stoul(wanted.substr(1)));
    if (!wanted.empty() && wanted[0] == '~') {
      const fs::path link = world.dir.Path() / "by-id-link";
      fs::create_directory_symlink(world.Absolute(std::stoul(wanted.substr(1))), link);
      wanted = link.string();
    }
    const ToolResult r = world.Restore("--yes" + (wanted.empty() ? std::string() : " --player " + wanted));
    EXPECT_EQ(r.status, c.exit) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    if (c.exit != 0) {
      // Each player seen is named, by its device.
      for (std::size_t i = 0; i < c.players.size(); ++i)
        EXPECT_NE(r.output.find("device " + world.Absolute(i) + ", usb 1-" + std::to_string(i + 1)), std::string::npos)
            << r.output;
    }
    for (std::size_t i = 0; i < c.players.size(); ++i) {
      if (static_cast<int>(i) == c.restored) {
        EXPECT_NE(Folder(world.folders[i]), world.before[i]) << i;
        EXPECT_NE(Emu("show " + world.folders[i]).output.find("mass-storage"), std::string::npos);
      } else {
        EXPECT_EQ(Folder(world.folders[i]), world.before[i]) << i;
      }
    }
  }
}

// Two --emulate of one folder would be two players writing over each other.
TEST(SeveralPlayers, OneFolderGivenTwiceIsRefused) {
  TempDir dir;
  const std::string folder = dir.File("p");
  ASSERT_EQ(Emu("create " + folder + " " + kSerialA).status, 0);
  const auto before = Folder(folder);
  const ToolResult r = RunTool("XDG_RUNTIME_DIR=" + dir.Path().string() + " LC_ALL=C " KIVO_RESTORE_PATH
                               " --yes --emulate " + folder + " --emulate " + folder + "/ </dev/null");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("is given twice"), std::string::npos) << r.output;
  EXPECT_EQ(Folder(folder), before);
}

}  // namespace
