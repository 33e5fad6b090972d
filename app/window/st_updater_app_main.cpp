// StUpdaterApp: the window front-end of the restore. One small window: a
// picture of the player, a line of guidance, a Restore button and a
// progress bar.
//
//   StUpdaterApp [-h] [-V] [--emulate DIR] [--firmware PATH] [--lang LANG] [--windows 4.10|4.90]
//                [-log FILE [english]] [-fat16] [-WORD]...
//
// The command line is the console's (app/restore_options.h): the same
// table and parser, the program's words in the current language or in
// English. It is parsed whole before the toolkit starts, so that a wrong
// one ends with the usage and status 2 before any window opens or anything
// is touched, and -h and -V answer without a display.
//
// --emulate DIR runs on the emulated player kept in DIR, as kivo-restore
// does; the simulated machine speaks the user's language (LANG). In
// automatic mode the restore starts as soon as the window shows, and the
// program ends when the window is closed. The exit status says what the
// last restore did, with the console's numbers (kUsage).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/language.h"
#include "app/st_cmd_line_processor.h"
#include "app/st_resource.h"
#include "app/st_updater_app.h"
#include "app/window/instance_channel.h"
#include "app/window/quit_signals.h"
#include "app/window/st_updater_dlg.h"
#include "app/window/vesk_progress_ctrl.h"
#include "app/window/window_front_end.h"
#include "app/window/window_templates.h"
#include "core/string_ids.h"
#include "platform/host_machine.h"
#include "platform/text.h"
#include "resources/program_resources.h"
#include "emulator/emulated_desk.h"
#include "app/device_trace_run.h"
#include "app/option_texts.h"
#include "app/restore_options.h"
#include "app/window/screenshot_hook.h"

// After the program's headers: the toolkit defines TRUE and FALSE as macros.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/time.h>
#include <wx/utils.h>

namespace {

constexpr const char* kUsage =
    "usage: StUpdaterApp [-h] [-V] [--emulate DIR] [--firmware PATH] [--lang LANG] [--windows 4.10|4.90]\n"
    "                    [--record FILE]\n"
    "                    [-log FILE [english]] [-fat16] [-WORD]...\n"
    "\n"
    "Shows the window that restores a connected player to its factory state.\n"
    "  -h, --help       print this help and exit\n"
    "  -V, --version    print the program's version and exit\n"
    "  --emulate DIR    use the emulated player kept in DIR (a new one, in recovery mode\n"
    "                   with erased media, when DIR is empty or missing)\n"
    "  --lang LANG      texts and option words in LANG: da de en es fi fr it ja ko\n"
    "                   nb nl ru sv zh_CN zh_TW (default: from LANGUAGE, LC_ALL, LC_MESSAGES, LANG)\n"
    "  --windows V      with --emulate: Windows 98 (4.10) or Windows Me (4.90)\n"
    "  --firmware PATH  the firmware packages to write: a folder of packages or a Windows\n"
    "                   program file that carries them\n"
    "  the program's own option words follow, in the current language or in English\n"
    "  (in any case, or abbreviated while they stay unique)\n"
    "\n"
    "Exit status:\n"
    "  0    no restore was started, or the last one restored the player\n"
    "  1    the last restore failed\n"
    "  2    wrong command line, or a run log that cannot be written; nothing was touched\n"
    "  3    automatic mode: no single player to restore (none, or several)\n"
    "  5    automatic mode: the restore was refused before anything was written\n"
    "  128 + the signal's number: a signal ended the program during a restore\n";

// The exit statuses of the usage text, the console's for the same outcome.
enum ExitStatus : int {
  kExitRestored = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitNoSinglePlayer = 3,
  kExitRefused = 5,
};

// The command line, parsed before the toolkit starts.
struct Launch {
  RestoreOptions options;
  // The program's words for the command-line processor, one argument each
  // (a log file name keeps its blanks and case).
  std::vector<std::wstring> words;
};
Launch gLaunch;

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

// The desktop file's id (packaging/com.orvex.KivotumbraReset.desktop): the
// window's WM_CLASS and application id, so that the desktop groups the
// window with its launcher.
constexpr const char* kDesktopId = "com.orvex.KivotumbraReset";

class UpdaterApp : public wxApp {
 public:
  UpdaterApp() {
    SetAppName(kDesktopId);
    SetClassName(kDesktopId);
  }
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
  int Run(const std::vector<std::wstring>& words);

  // A quit request: the window closes (after a running restore). signal:
  // the signal that asked, 0 for none.
  void Quit(int signal = 0) {
    if (signal != 0 && dialog_ != nullptr && dialog_->Session().IsActive()) signalDuringRestore_ = signal;
    if (hook_ != nullptr) hook_->Quit();
    if (dialog_ != nullptr) dialog_->RequestQuit();
  }
  // What the run did, in the console's numbers.
  static int Outcome(CStUpdaterDlg& dialog);

  CStUpdaterDlg* dialog_ = nullptr;
  int signalDuringRestore_ = 0;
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

int UpdaterApp::Outcome(CStUpdaterDlg& dialog) {
  CRestoreSession& session = dialog.Session();
  if (!dialog.IsModalRun()) {
    // Automatic mode: the restore it was asked for did not run.
    if (!dialog.RestoreRan()) {
      if (session.MostPlayersSeen() >= 2) return kExitNoSinglePlayer;
      if (session.RecoveryFailure() != ST_OK) return kExitFailed;
      return session.RightsRefused() ? kExitRefused : kExitNoSinglePlayer;
    }
    const StStatus code = dialog.LastRestore();
    if (session.OtherPlayerFound()) return kExitRefused;
    if (code == ST_OK) return kExitRestored;
    // Restored, and only the label or the removal failed: the console's 1.
    if ((code == ST_ERR_VOLUME_LABEL || code == ST_ERR_VOLUME_DISMOUNT) && session.MediaRestored()) return kExitFailed;
    return session.PlayerWritten() ? kExitFailed : kExitRefused;
  }
  return dialog.RestoreRan() && dialog.LastRestore() != ST_OK ? kExitFailed : kExitRestored;
}

int UpdaterApp::Run(const std::vector<std::wstring>& words) {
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
  if (gLaunch.options.firmwareGiven) app.SetFirmwarePath(gLaunch.options.firmware);
  if (!app.Start(words)) {
    // The given packages cannot be used (the box named the file).
    if (app.FirmwareRefused()) return kExitRefused;
    // A run log that cannot be written is refused as a wrong command line
    // is (the box named the file); a failed start-up otherwise is 1.
    if (app.LogRefused()) return kExitUsage;
    if (app.RightsRefused()) return kExitRefused;
    const bool usage = app.CommandLine() != nullptr && app.CommandLine()->GetStatus() == ST_OK &&
                       app.CommandLine()->Usage();
    return usage ? kExitRestored : kExitFailed;
  }
  // Test firmware is never sent to a real player: refused before the window
  // would send a boot image to one in recovery mode.
  if (app.TestFirmwareRefused(gLaunch.options.emulateGiven)) {
    std::wstring text;
    app.Resource()->LoadText(IDS_FIRMWARE_TEST_REFUSED, text, false);
    frontEnd.ShowMessageBox(kMessageBoxError, text, L"");
    return kExitRefused;
  }
  auto dialog = std::make_unique<UpdaterDialog>(app, hook_.get());
  // One short line: the window's guidance has room for three.
  dialog->Session().SetFirmwareText(app.FirmwareText(true));
  frontEnd.window = dialog.get();
  dialog_ = dialog.get();
  if (hook_ != nullptr) hook_->Watch(dialog.get(), &app);
  // Termination and hang-up end the program as closing the window does.
  WatchQuitSignals(*this, [](int signal) {
    if (auto* self = dynamic_cast<UpdaterApp*>(wxTheApp)) self->Quit(signal);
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
  // A signal that came during a restore ended the program once the restore
  // had: the console's 128 + n.
  const int status = signalDuringRestore_ != 0 ? 128 + signalDuringRestore_ : Outcome(*dialog);
  frontEnd.window = nullptr;
  dialog_ = nullptr;
  SetTopWindow(nullptr);
  return status;
}

int UpdaterApp::OnRun() {
  const RestoreOptions& options = gLaunch.options;
  EmulatedDesk desk;
  desk.windows = options.windowsVersion;
  if (options.emulateGiven) {
    std::string error;
    if (!desk.Open(options.emulates, &error)) {
      std::fprintf(stderr, "StUpdaterApp: %s\n", error.c_str());
      return desk.refused ? kExitRefused : kExitUsage;
    }
  }
  // The screenshots' picture of the window without a player.
  if (ScreenshotHook::LeavesPlayerOut()) desk.UnplugAllBut(desk.players.size());
  InstallProgramResources();
  return Run(gLaunch.words);
}

// The options that only the console has.
std::string ConsoleOnly(const RestoreOptions& o) {
  if (o.list) return "--list";
  if (o.playerGiven) return "--player";
  if (o.yes) return "--yes";
  if (o.json) return "--json";
  if (o.quiet) return "--quiet";
  if (o.waitGiven) return "--wait";
  return "";
}

// A display the toolkit can open.
bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The command line, whole, before the toolkit: -1 when the window is to
// run (gLaunch holds what it needs), otherwise the exit status.
int ParseCommandLine(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // The language first (--lang's, else the user's as gettext programs
  // choose it), the console's choice: the option words follow it.
  const std::string lang = FindLangOption(arguments);
  OptionTexts texts(UseUserLanguage(IsKnownLanguage(lang) ? lang : ""));
  const RestoreOptionWords words = texts.Words();
  RestoreOptions options = ParseRestoreOptions(arguments, words);
  if (options.error.empty() && !ConsoleOnly(options).empty())
    options.error = {IDS_USAGE_CONSOLE_OPTION, {ConsoleOnly(options)}};
  if (options.error.empty() && !options.windowsVersion.empty()) {
    plat::DWORD major = 0, minor = 0, build = 0;
    if (!ParseEmulatedWindows(options.windowsVersion, &major, &minor, &build))
      options.error = {IDS_USAGE_WINDOWS_VERSION, {}};
    else if (!options.emulateGiven)
      options.error = {IDS_USAGE_WINDOWS_WITHOUT_EMULATE, {}};
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "StUpdaterApp: %s\n%s", texts.UsageErrorText(options.error).c_str(), kUsage);
    return kExitUsage;
  }
  if (options.version) {
    std::printf("StUpdaterApp %s\n", KIVO_VERSION);
    return kExitRestored;
  }
  // -h and --help, or the program's word without a display: the usage on
  // standard output. The word with a display: the program's usage box.
  if (options.help && (!options.helpWord || !HasDisplay())) {
    std::string usage = kUsage;
    usage.insert(usage.find("  --firmware PATH"), texts.HelpLines(IDS_OPTION_RECORD_HELP, "  --record FILE    "));
    std::printf("%s\n%s", usage.c_str(), texts.Usage(L"StUpdaterApp").c_str());
    return kExitRestored;
  }
  if (options.help) {
    for (const RestoreOptionWord& w : words.current.empty() ? words.english : words.current) {
      if (w.id == IDS_OPTION_HELP && !w.word.empty()) options.words = {"-" + w.word};
    }
    if (options.words.empty()) options.words = {"-help"};
  }
  for (const std::string& word : options.words) gLaunch.words.push_back(plat::Utf8ToWide(word));
  gLaunch.options = std::move(options);
  return -1;
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(UpdaterApp);

int main(int argc, char** argv) {
  const int status = ParseCommandLine(argc, argv);
  if (status >= 0) return status;
  // --record: the trace runs as long as the window does.
  // The language ParseCommandLine chose.
  OptionTexts texts(SelectLanguage(plat::HostMachine::Instance().SystemDefaultLangID()));
  DeviceTraceRun trace(gLaunch.options, texts, "StUpdaterApp");
  if (!trace.Started()) {
    std::fprintf(stderr, "StUpdaterApp: %s\n", trace.Error().c_str());
    return kExitUsage;
  }
  // The toolkit gets no argument: every one was the program's own, and none
  // is the toolkit's (a log file named "--display" stays a log file). Its
  // program name is the desktop id, which names the window's WM_CLASS and
  // application id.
  int toolkitArgc = 1;
  std::string name = kDesktopId;
  char* toolkitArgv[] = {name.data(), nullptr};
  return wxEntry(toolkitArgc, toolkitArgv);
}
