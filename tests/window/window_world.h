// The window front-end over a simulated machine: a desk of other disks, an
// emulated player (plugged or not), the program's start-up as StUpdaterApp
// runs it, and the main dialog on top. Message boxes are recorded instead of
// shown, so that no modal loop waits for a hand.
#pragma once

// Before the toolkit, whose TRUE and FALSE macros would hide the
// platform's constants of those names.
#include "platform/win_types.h"

#include <wx/app.h>

#include <memory>
#include <string>
#include <vector>

#include "app/st_resource.h"
#include "app/st_updater_app.h"
#include "app/window/dialog_parts.h"
#include "app/window/st_updater_dlg.h"
#include "app/window/window_front_end.h"
#include "emulator/emulated_player.h"
#include "emulator/player_world.h"
#include "platform/machine.h"
#include "platform/sim/simulated_machine.h"
#include "resources/program_resources.h"
#include "support/temp_dir.h"

struct RecordedBox {
  int kind;
  std::wstring caption, text, details;
};

class WindowWorld {
 public:
  explicit WindowWorld(emu::PlayerState player = {}, bool factory = true, bool plug = true,
                       int fontPoints = 0, const std::wstring& options = L"kivo",
                       std::uint16_t language = 0x0409) {
    machine.SetSystemLanguage(language);
    InstallProgramResources();
    SetMessageBoxHandler([this](wxWindow* owner, int kind, const std::wstring& caption, const std::wstring& text,
                                const std::wstring& details) {
      boxes.push_back({kind, caption, text, details});
      owners.push_back(owner);
      return 1;
    });
    std::string error;
    directory = dir.File("player");
    if (!emu::EmulatedPlayer::Create(directory, player, factory, &error)) std::abort();
    emulated = emu::EmulatedPlayer::Open(directory, &error);
    if (plug) plugged = std::make_unique<emu::PlayerWorld>(machine, emulated, L'E');
    app = std::make_unique<CStUpdaterApp>(front);
    front.app = app.get();
    started = app->Start(options);
    if (started) {
      dialog = std::make_unique<CStUpdaterDlg>(*app, fontPoints);
      front.window = dialog.get();
    }
  }
  ~WindowWorld() {
    front.window = nullptr;
    if (dialog) dialog->Hide();
    dialog.reset();
    Events();
    SetMessageBoxHandler({});
  }

  // The window's queued events, device changes among them, dispatched.
  static void Events() {
    for (int round = 0; round < 4; ++round) {
      wxTheApp->ProcessPendingEvents();
      wxTheApp->Yield(true);
    }
  }
  // The window shows and initialises itself: the recovery check, the scan.
  void Show() {
    dialog->Show();
    Events();
  }
  void ClickRestore() {
    wxCommandEvent click(wxEVT_BUTTON, CStUpdaterDlg::kRestoreId);
    click.SetEventObject(dialog->FindWindow(CStUpdaterDlg::kRestoreId));
    dialog->FindWindow(CStUpdaterDlg::kRestoreId)->GetEventHandler()->ProcessEvent(click);
    Events();
  }
  bool RestoreEnabled() { return dialog->FindWindow(CStUpdaterDlg::kRestoreId)->IsEnabled(); }
  std::wstring Text(std::uint32_t id) {
    std::wstring text;
    app->Resource()->LoadText(id, text, false);
    return text;
  }
  void Replug() {
    plugged.reset();
    std::string error;
    emulated = emu::EmulatedPlayer::Open(directory, &error);
    plugged = std::make_unique<emu::PlayerWorld>(machine, emulated, L'E');
    Events();
  }

  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed{machine};
  emu::Desk desk{machine};
  TempDir dir;
  std::string directory;
  std::shared_ptr<emu::EmulatedPlayer> emulated;
  std::unique_ptr<emu::PlayerWorld> plugged;
  WindowFrontEnd front;
  std::unique_ptr<CStUpdaterApp> app;
  bool started = false;
  std::unique_ptr<CStUpdaterDlg> dialog;
  std::vector<RecordedBox> boxes;
  std::vector<wxWindow*> owners;
};

inline emu::PlayerState InRecoveryMode() {
  emu::PlayerState state;
  state.mode = emu::player_mode::kRecovery;
  return state;
}
