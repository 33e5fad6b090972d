// StUpdaterApp: the window front-end of the restore. One small window: a
// picture of the player, a line of guidance, a Restore button and a
// progress bar.
//
//   StUpdaterApp [--emulate DIR] [the program's options: -fat16, -log FILE, ...]
//
// --emulate DIR runs on the emulated player kept in DIR, as kivo-restore
// does; the simulated machine speaks the user's language (LANG). In
// automatic mode the restore starts as soon as the window shows, and the
// program ends when the window is closed.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "app/st_cmd_line_processor.h"
#include "app/st_updater_app.h"
#include "app/window/instance_channel.h"
#include "app/window/st_updater_dlg.h"
#include "app/window/vesk_progress_ctrl.h"
#include "app/window/window_front_end.h"
#include "app/window/window_templates.h"
#include "app/st_resource.h"
#include "core/string_ids.h"
#include "platform/text.h"
#include "resources/program_resources.h"
#include "tools/emulated_desk.h"
#include "tools/screenshot_hook.h"

// After the program's headers: the toolkit defines TRUE and FALSE as macros.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/time.h>
#include <wx/utils.h>

namespace {

constexpr const char* kUsage =
    "usage: StUpdaterApp [--emulate DIR] [--windows 4.10|4.90] [-fat16] [-log FILE] [-help] ...\n"
    "\n"
    "Shows the window that restores a connected player to its factory state.\n"
    "  --emulate DIR   use the emulated player kept in DIR (a new one, in recovery mode\n"
    "                  with erased media, when DIR is empty or missing)\n"
    "  --windows V     with --emulate: Windows 98 (4.10) or Windows Me (4.90)\n"
    "  --firmware PATH the firmware packages to write: a folder of packages or a Windows\n"
    "                  program file that carries them\n"
    "  the other options are the program's own (-help shows them)\n";

// The main window, which with the screenshots' hook can hold a restore
// halfway: the restore waits in its event pumping while the window runs on
// (its bar's timer keeps the stripes moving).
class UpdaterDialog : public CStUpdaterDlg {
 public:
  UpdaterDialog(CStUpdaterApp& app, ScreenshotHook* hook) : CStUpdaterDlg(app), hook_(hook) {}

  void PumpEvents() override {
    CStUpdaterDlg::PumpEvents();
    if (hook_ == nullptr || !hook_->HoldsRestore() || held_ || !Halfway()) return;
    held_ = true;
    hook_->Report("restoring");
    const wxLongLong end = wxGetLocalTimeMillis() + kHoldMs;
    while (!hook_->Quitting() && wxGetLocalTimeMillis() < end) {
      CStUpdaterDlg::PumpEvents();
      wxMilliSleep(10);
    }
  }

 private:
  static constexpr int kHoldMs = 60 * 1000;

  bool Halfway() {
    auto* bar = dynamic_cast<CVeskProgressCtrl*>(FindWindow(kProgressId));
    if (bar == nullptr || !Session().IsActive()) return false;
    const auto [lower, upper] = bar->GetRange();
    return upper > lower && 2 * (bar->GetPos() - lower) >= upper - lower && bar->GetPos() < upper;
  }

  ScreenshotHook* hook_;
  bool held_ = false;
};

class UpdaterApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override;
  // The hook's timer goes while the toolkit still runs.
  int OnExit() override {
    hook_.reset();
    return wxApp::OnExit();
  }
  void ExitMainLoop() override { Quit(); }

 private:
  // Dispatches the window's events; false once the window has closed or the
  // program was asked to quit.
  bool PumpMessages(wxGUIEventLoop& loop, const CStUpdaterDlg& dialog);
  int Run(const std::wstring& commandLine);
  std::string firmware_;  // --firmware PATH
  bool emulated_ = false;

  // A quit request: the window closes (after a running restore).
  void Quit() {
    if (hook_ != nullptr) hook_->Quit();
    if (dialog_ != nullptr) dialog_->RequestQuit();
  }

  CStUpdaterDlg* dialog_ = nullptr;
  std::unique_ptr<ScreenshotHook> hook_;
};

bool UpdaterApp::PumpMessages(wxGUIEventLoop& loop, const CStUpdaterDlg& dialog) {
  if (dialog.Ended()) return false;
  if (!loop.Pending()) ProcessIdle();
  // One round of the toolkit's loop, waiting at most one timer period. Its
  // answer is not looked at: outside the toolkit's own main loop it always
  // says "quit"; the window's end is what ends the pumping.
  loop.DispatchTimeout(CStUpdaterDlg::kRestoreTimerMs);
  ProcessPendingEvents();
  return !dialog.Ended();
}

int UpdaterApp::Run(const std::wstring& commandLine) {
  // Every window is made from a template the program carries: a broken one
  // stops the program before any window (or box) would need it.
  std::string templateError;
  if (!LoadWindowTemplates(templateError)) {
    std::fprintf(stderr, "StUpdaterApp: %s\n", templateError.c_str());
    return 1;
  }
  hook_ = ScreenshotHook::FromEnvironment();
  WindowFrontEnd frontEnd;
  CStUpdaterApp app(frontEnd);
  frontEnd.app = &app;
  if (!firmware_.empty()) app.SetFirmwarePath(firmware_);
  if (!app.Start(commandLine)) {
    if (app.FirmwareRefused()) return 5;
    // A run log that cannot be written is refused as a wrong command line
    // is (the box named the file); a failed start-up otherwise is 1.
    if (app.LogRefused()) return 2;
    const bool usage = app.CommandLine() != nullptr && app.CommandLine()->GetStatus() == ST_OK &&
                       app.CommandLine()->Usage();
    return usage ? 0 : 1;
  }
  // Test firmware is never sent to a real player: refused before the window
  // would send a boot image to one in recovery mode.
  if (app.TestFirmwareRefused(emulated_)) {
    std::wstring text;
    app.Resource()->LoadText(IDS_FIRMWARE_TEST_REFUSED, text, false);
    frontEnd.ShowMessageBox(kMessageBoxError, text, L"");
    return 5;
  }
  auto dialog = std::make_unique<UpdaterDialog>(app, hook_.get());
  dialog->Session().SetFirmwareText(app.FirmwareText());
  frontEnd.window = dialog.get();
  dialog_ = dialog.get();
  if (hook_ != nullptr) hook_->Watch(dialog.get(), &app);
  // Termination and hang-up end the program as closing the window does.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) SetSignalHandler(signal, [](int) {
      if (auto* self = dynamic_cast<UpdaterApp*>(wxTheApp)) self->Quit();
    });
  SetTopWindow(dialog.get());
  InstanceChannel channel;
  channel.Listen(dialog.get());
  if (app.CommandLine()->AutomaticRestore()) {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    dialog->RunAutomatic();
    while (PumpMessages(loop, *dialog)) {
    }
  } else {
    dialog->RunModal();
  }
  if (hook_ != nullptr) hook_->Watch(nullptr, nullptr);
  frontEnd.window = nullptr;
  dialog_ = nullptr;
  SetTopWindow(nullptr);
  return 0;
}

int UpdaterApp::OnRun() {
  std::string emulate;
  std::string windows;
  std::wstring commandLine;  // the arguments, without the program's name
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i].utf8_string();
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fflush(stdout);
      return 0;
    }
    if (arg == "--emulate") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "StUpdaterApp: --emulate needs a directory\n%s", kUsage);
        return 2;
      }
      emulate = argv[++i].utf8_string();
      continue;
    }
    if (arg == "--firmware") {
      if (i + 1 >= argc || argv[i + 1].empty()) {
        std::fprintf(stderr, "StUpdaterApp: --firmware needs a folder or a program file of firmware packages\n%s", kUsage);
        return 2;
      }
      firmware_ = argv[++i].utf8_string();
      continue;
    }
    if (arg == "--windows") {
      plat::DWORD major = 0, minor = 0, build = 0;
      if (i + 1 >= argc || !ParseEmulatedWindows(argv[i + 1].utf8_string(), &major, &minor, &build)) {
        std::fprintf(stderr, "StUpdaterApp: --windows needs 4.10 (Windows 98) or 4.90 (Windows Me)\n%s", kUsage);
        return 2;
      }
      windows = argv[++i].utf8_string();
      continue;
    }
    commandLine += (commandLine.empty() ? L"" : L" ") + plat::Utf8ToWide(arg);
  }
  if (!windows.empty() && emulate.empty()) {
    std::fprintf(stderr, "StUpdaterApp: --windows is a setting of the --emulate machine\n%s", kUsage);
    return 2;
  }
  EmulatedDesk desk;
  desk.windows = windows;
  emulated_ = !emulate.empty();
  if (!emulate.empty()) {
    std::string error;
    if (!desk.Open(emulate, &error)) {
      std::fprintf(stderr, "StUpdaterApp: %s\n", error.c_str());
      return desk.refused ? 5 : 2;
    }
  }
  // The screenshots' picture of the window without a player.
  if (ScreenshotHook::LeavesPlayerOut()) desk.plugged.reset();
  InstallProgramResources();
  return Run(commandLine);
}

}  // namespace

wxIMPLEMENT_APP(UpdaterApp);
