// A World with the restore session of the front-ends on top: a view that
// records what the user would see, and device-change notifications queued
// as a window's message queue holds them, delivered when the session pumps.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_change.h"
#include "support/world.h"
#include "updater/device_change_queue.h"
#include "updater/restore_session.h"

class RecordingView : public RestoreView {
 public:
  void SetMainMessage(const std::wstring& text) override { mains.push_back(text); }
  void SetStatusLine(const std::wstring& text) override { statuses.push_back(text); }
  void SetProgressRange(std::int32_t steps) override { range = steps; }
  void SetProgressPosition(std::int32_t p) override { position = p; }
  void EnableRestore(bool enabled) override { restoreEnabled = enabled; }
  void ReportError(StStatus code) override { errors.push_back(code); }
  void PumpEvents() override {
    if (!holdChanges) changes.DeliverTo(session);
  }

  CRestoreSession* session = nullptr;
  DeviceChangeQueue changes;
  bool holdChanges = false;  // as kivo-restore holds them until the session starts
  std::vector<std::wstring> mains, statuses;
  std::vector<StStatus> errors;
  std::int32_t range = 0, position = 0;
  bool restoreEnabled = false;
};

emu::PlayerState inline InRecoveryMode() {
  emu::PlayerState s;
  s.mode = "recovery";
  return s;
}

// Points the world's configuration at a private copy of the firmware folders
// (the restore writes the identity block into it), made in the world's
// folder unless one is given; returns the copy's folder.
inline std::string UseFirmwareCopy(World& world, std::string copy = "") {
  if (copy.empty()) {
    copy = world.dir.File("fw");
    std::filesystem::copy(KIVO_FIRMWARE_DIR, copy, std::filesystem::copy_options::recursive);
  }
  world.config.SetFirmwareFolder128(copy + "/128");
  world.config.SetFirmwareFolder129(copy + "/129");
  world.config.SetComponentFolder(copy + "/129");
  return copy;
}

class SessionWorld {
 public:
  // firmware: a private copy of the firmware folders to restore from (the
  // restore writes the identity block into it); made anew when empty.
  explicit SessionWorld(emu::PlayerState player = InRecoveryMode(), bool factory = false,
                        std::string firmwareCopy = "")
      : world(player, factory), firmware(UseFirmwareCopy(world, std::move(firmwareCopy))) {
    session = std::make_unique<CRestoreSession>(world.updater, world.resource, world.config, view);
    view.session = session.get();
    world.updater.SetProgress(session.get());
    plat::SetDeviceChangeSink(&view.changes);
  }
  ~SessionWorld() { plat::SetDeviceChangeSink(nullptr); }

  std::wstring Text(std::uint32_t id) {
    std::wstring text;
    world.resource.LoadText(id, text, true);
    return text;
  }
  std::wstring Progress(std::int32_t type) {
    std::wstring text;
    world.resource.ProgressText(type, text, false);
    return text;
  }
  std::wstring Failed(StStatus code) {
    std::wstring text = Text(CRestoreSession::kFailed);
    const std::size_t at = text.find(L"%d");
    return at == std::wstring::npos ? text : text.replace(at, 2, std::to_wstring(code));
  }
  // The player taken out and put back in (after it vanished, say).
  void Replug(const emu::Faults& faults = {}) {
    world.plugged.reset();
    world.emulated->SetFaults(faults);
    std::string error;
    world.emulated = emu::EmulatedPlayer::Open(world.directory, &error);
    world.plugged = std::make_unique<emu::PlayerWorld>(world.machine, world.emulated, L'E');
    view.PumpEvents();
  }

  World world;
  std::string firmware;
  RecordingView view;
  std::unique_ptr<CRestoreSession> session;
};
