#include "emulator/emulated_desk.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "emulator/host_path.h"
#include "platform/host_machine.h"
#include "platform/os/os_file.h"
#include "platform/os/os_media.h"

bool ParseEmulatedWindows(const std::string& text, plat::DWORD* major, plat::DWORD* minor, plat::DWORD* build) {
  if (text == "4.10") {
    *major = 4, *minor = 10, *build = 2222;  // Windows 98 Second Edition
    return true;
  }
  if (text == "4.90") {
    *major = 4, *minor = 90, *build = 3000;  // Windows Me
    return true;
  }
  return false;
}

bool EmulatedDesk::Open(const std::string& directory, std::string* error) {
  return Open(std::vector<std::string>{directory}, error);
}

bool EmulatedDesk::Open(const std::vector<std::string>& directories, std::string* error) {
  // Two players cannot share one folder: each would write over the other.
  std::vector<std::filesystem::path> seen;
  for (const std::string& directory : directories) {
    std::error_code ec;
    const std::filesystem::path given = emu::HostPath(directory);
    std::filesystem::path where = std::filesystem::weakly_canonical(std::filesystem::absolute(given, ec), ec);
    if (ec) where = given;
    if (!where.has_filename()) where = where.parent_path();  // "p/" is "p"
    if (std::find(seen.begin(), seen.end(), where) != seen.end()) {
      *error = "the emulated player's folder " + directory + " is given twice; each --emulate needs its own folder";
      Refuse(Problem::kFolderTwice, directory, "");
      return false;
    }
    seen.push_back(where);
  }
  // Drive letters past the desk's disks (D: the stick, F: the look-alike).
  static const wchar_t kLetters[] = L"EGHIJKLMNOPQRSTUVWXYZ";
  if (directories.empty() || directories.size() > sizeof kLetters / sizeof kLetters[0] - 1) {
    *error = "between 1 and " + std::to_string(sizeof kLetters / sizeof kLetters[0] - 1) + " emulated players";
    Refuse(Problem::kTooMany, "", std::to_string(sizeof kLetters / sizeof kLetters[0] - 1));
    return false;
  }
  machine.ShareNamesWithHost(true);
  if (!windows.empty()) {
    plat::DWORD major = 0, minor = 0, build = 0;
    if (!ParseEmulatedWindows(windows, &major, &minor, &build)) {
      *error = "unknown Windows version " + windows + " (4.10 or 4.90)";
      Refuse(Problem::kUnknownWindows, "", windows);
      return false;
    }
    machine.SetVersion(major, minor);
    machine.SetBuildNumber(build);
  }
  // The user's language, as the real machine would report it.
  machine.SetSystemLanguage(plat::HostMachine::Instance().SystemDefaultLangID());
  installed = std::make_unique<plat::ScopedMachine>(machine);
  others = std::make_unique<emu::Desk>(machine);
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (!OpenPlayer(directories[i], error)) return false;
    Plugged& last = players.back();
    last.usbPort = "1-" + std::to_string(i + 1);
    last.world = std::make_unique<emu::PlayerWorld>(machine, last.player, kLetters[i], static_cast<int>(i));
  }
  player = players.front().player;
  plugged = players.front().world.get();
  return true;
}

void EmulatedDesk::UnplugAllBut(std::size_t index) {
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (i != index && players[i].world) players[i].world->Unplug();
  }
}

bool EmulatedDesk::OpenPlayer(const std::string& directory, std::string* error) {
  players.emplace_back();
  Plugged& one = players.back();
  one.lock = std::make_unique<emu::PlayerLock>();
  emu::PlayerLock& lock = *one.lock;
  std::error_code ec;
  // A folder that holds nothing but a lock left by an earlier run is empty too.
  const std::filesystem::path folder = emu::HostPath(directory);
  bool fresh = !std::filesystem::exists(folder, ec);
  if (!fresh && std::filesystem::is_directory(folder, ec)) {
    fresh = true;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (entry.path().filename() != emu::kLockFile) fresh = false;
    }
  }
  // A restore rewrites the player's files and replaces some of them: a
  // folder, or a file in it, that this user may not write would end the
  // restore halfway. It is refused before anything is written.
  if (!fresh && std::filesystem::is_directory(folder, ec)) {
    std::string readOnly;
    if (!plat::os::MayChangeFolder(directory)) {
      readOnly = directory;
    } else {
      for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code kind;
        if (entry.is_regular_file(kind) && !plat::os::MayReadAndWrite(emu::Utf8Path(entry.path()))) {
          readOnly = emu::Utf8Path(entry.path());
          break;
        }
      }
    }
    if (!readOnly.empty()) {
      refused = true;
      *error = "the emulated player's " + std::string(readOnly == directory ? "folder " : "file ") + readOnly +
               " cannot be written by this user, so the player cannot be restored; nothing was written. Make it "
               "writable (chmod u+w), or restore a copy of the player";
      Refuse(readOnly == directory ? Problem::kFolderNotWritable : Problem::kFileNotWritable, readOnly, "");
      return false;
    }
  }
  // One process drives a player at a time: a second one would write its
  // state and media over the first one's.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    refused = true;
    *error = "cannot create the emulated player's folder " + directory + ": " + ec.message() + "; nothing was written";
    Refuse(Problem::kCannotCreateFolder, directory, ec.message());
    return false;
  }
  if (!lock.Claim(directory, error)) {
    refused = true;
    *error += "; nothing was written";
    if (lock.HeldElsewhere()) Refuse(Problem::kInUse, directory, lock.Holder());
    return false;
  }
  if (fresh && machine.Windows9x()) {
    // Windows 98 and Me pass over a player whose media are erased (it
    // answers the command-set probe with false): the new player has its
    // drive table.
    if (!emu::EmulatedPlayer::Create(directory, emu::PlayerState{}, true, error)) return false;
    made.push_back({directory, true});
    if (announce)
      std::printf("created an emulated player in %s (factory state: Windows 98 and Me pass over erased media)\n",
                directory.c_str());
  } else if (fresh) {
    emu::PlayerState state;
    state.mode = emu::player_mode::kRecovery;
    if (!emu::EmulatedPlayer::Create(directory, state, false, error)) return false;
    made.push_back({directory, false});
    if (announce) std::printf("created an emulated player in %s (recovery mode, erased media)\n", directory.c_str());
  }
  one.player = emu::EmulatedPlayer::Open(directory, error);
  return one.player != nullptr;
}
