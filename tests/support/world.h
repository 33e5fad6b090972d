// A simulated machine as a user's desk might hold it (emu::Desk: drive A:
// without a disk, a fixed disk C:, an ordinary USB stick D:, a stick F:
// whose product field matches the player's but whose vendor does not) and an
// emulated player (at E: unless asked otherwise), with the updater, its
// configuration and a resource manager of stand-in texts.
#pragma once

#include <memory>
#include <string>

#include "app/st_resource.h"
#include "core/st_config_info.h"
#include "emulator/emulated_player.h"
#include "emulator/player_world.h"
#include "platform/sim/simulated_machine.h"
#include "support/temp_dir.h"
#include "updater/st_updater.h"

// "[text 239]" in an expected text stands for the resource text of id 239.
inline std::wstring ExpandTexts(CStResource& resource, const std::wstring& pattern) {
  std::wstring out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = pattern.find(L"[text ", at);
    if (open == std::wstring::npos) break;
    const std::size_t close = pattern.find(L']', open);
    out += pattern.substr(at, open - at);
    std::wstring text;
    resource.LoadText(static_cast<std::uint32_t>(std::stoul(pattern.substr(open + 6, close - open - 6))), text, false);
    out += text;
    at = close + 1;
  }
  return out + pattern.substr(at);
}

using OtherDisk = emu::OtherDisk;

class World {
 public:
  explicit World(emu::PlayerState player = {}, bool factoryRestored = true, wchar_t letter = L'E',
                 bool plugPlayer = true)
      : desk_(machine), installed_(machine) {
    fixed = desk_.fixed;
    stick = desk_.stick;
    lookAlike = desk_.lookAlike;
    std::string error;
    directory = dir.File("player");
    if (!emu::EmulatedPlayer::Create(directory, player, factoryRestored, &error)) std::abort();
    emulated = emu::EmulatedPlayer::Open(directory, &error);
    if (plugPlayer) plugged = std::make_unique<emu::PlayerWorld>(machine, emulated, letter);
    config.SetResourceManager(&resource);
    updater.SetResource(&resource);
  }

  // Nothing was written to, and no vendor command sent to, any other disk.
  bool OthersUntouched() const { return desk_.OthersUntouched(); }

  // Another emulated player in the factory state, kept in the folder name of
  // the world's folder (not plugged in): null when it cannot be made.
  std::shared_ptr<emu::EmulatedPlayer> AnotherPlayer(const std::string& name,
                                                     const std::string& serial = "KT9999999999ZZ") {
    emu::PlayerState other;
    other.serial = serial;
    std::string error;
    if (!emu::EmulatedPlayer::Create(dir.File(name), other, true, &error)) return nullptr;
    return emu::EmulatedPlayer::Open(dir.File(name), &error);
  }

  plat::sim::SimulatedMachine machine;
  TempDir dir;
  std::string directory;
  OtherDisk fixed, stick, lookAlike;
  std::shared_ptr<emu::EmulatedPlayer> emulated;
  std::unique_ptr<emu::PlayerWorld> plugged;
  CStConfigInfo config;
  CStUpdater updater{&config};
  CStResource resource{&config, 0x0409};

 private:
  emu::Desk desk_;
  plat::ScopedMachine installed_;
};
