// kivo-restore: the command-line front-end. It finds the player (sending
// firmware to one in recovery mode), restores it, verifies it, labels and
// ejects it, showing every progress text on the terminal.
//
//   kivo-restore [--emulate DIR] [--windows 4.10|4.90] [-fat16] [-log FILE] [-help]
//
// --emulate DIR runs on the emulated player kept in DIR, plugged into a
// simulated machine beside the other disks of a desk (emu::Desk: a fixed
// disk, USB sticks, a floppy drive); an empty or missing DIR gets a new
// player in recovery mode with erased media. --windows makes that machine a
// Windows 98 (4.10) or Windows Me (4.90) one, reached through its ASPI layer
// and VWIN32 instead of the pass-through interface.
//
// An interrupted run (SIGINT, SIGTERM, SIGHUP, or its output a closed pipe)
// deletes its unpack folders before it ends, says on stderr that the player
// may be half-written and that a second restore mends it (when a player may
// have been written to), and exits with 128 + the signal's number.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/device_change_queue.h"
#include "app/restore_session.h"
#include "app/safe_format.h"
#include "app/st_cmd_line_processor.h"
#include "app/st_resource.h"
#include "app/st_updater_app.h"
#include "core/st_config_info.h"
#include "core/string_ids.h"
#include "emulator/emulated_player.h"
#include "emulator/player_world.h"
#include "package/firmware_packages.h"
#include "platform/device_change.h"
#include "platform/files.h"
#include "platform/host_machine.h"
#include "platform/machine.h"
#include "platform/sim/simulated_machine.h"
#include "platform/text.h"
#include "resources/program_resources.h"
#include "tools/emulated_desk.h"
#include "updater/st_updater.h"

namespace {

constexpr const char* kUsage =
    "usage: kivo-restore [--emulate DIR] [--windows 4.10|4.90] [-fat16] [-log FILE] [-help]\n"
    "\n"
    "Restores a connected player to its factory state: firmware, drives, data drive.\n"
    "  --emulate DIR   use the emulated player kept in DIR (a new one, in recovery mode\n"
    "                  with erased media, when DIR is empty or missing)\n"
    "  --windows V     with --emulate: the simulated machine runs Windows 98 (4.10)\n"
    "                  or Windows Me (4.90) instead of Windows XP (a new player there\n"
    "                  is made in the factory state: erased media are passed over)\n"
    "  -fat16          format the data drive as FAT16\n"
    "  -log FILE       append a run log to FILE\n"
    "  -help           show the program's own usage text\n";

std::string Narrow(const std::wstring& text) { return plat::WideToUtf8(text); }

// The text ids of the front-end's own messages.
constexpr std::uint32_t kInterruptedText = IDS_RESTORE_INTERRUPTED;        // the player may be half-written
constexpr std::uint32_t kPrivateFolderText = IDS_PRIVATE_FOLDER_UNUSABLE;  // the private folder cannot be used

// The end of an interrupted run. The signals are blocked in every thread and
// taken by one watcher thread with sigwait, so that nothing runs in a signal
// handler: the clean-up is ordinary code (the unpack folders deleted with
// DeleteFolderTree's checks), then the message, then _exit. A closed pipe on
// the output arrives as EPIPE from a write (SIGPIPE being blocked) and ends
// the run the same way.
class Interruption {
 public:
  // Before any other thread exists, so that every thread inherits the mask.
  static void Watch() {
    sigset_t set = Signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
      for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) End(signal);
      }
    }).detach();
  }

  // From here on the player may be written to, until PlayerDone; text: what
  // an interruption then says, in the user's language.
  static void PlayerMayBeWritten(const std::wstring& text) {
    message_ = "\n" + Narrow(text) + "\n";
    touched_.store(true, std::memory_order_release);
  }
  static void PlayerDone() { touched_.store(false, std::memory_order_release); }

  [[noreturn]] static void End(int signal) {
    static std::mutex ending;
    ending.lock();  // one ending; a second caller waits for the _exit
    CFirmwarePackages::DeleteLiveUnpackFolders();
    if (touched_.load(std::memory_order_acquire)) {
      // Straight to the descriptor: the main thread may be inside stdio.
      std::size_t done = 0;
      while (done < message_.size()) {
        const ssize_t n = ::write(STDERR_FILENO, message_.data() + done, message_.size() - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += static_cast<std::size_t>(n);
      }
    }
    ::_exit(128 + signal);
  }

  // After writing to an output: a closed pipe there ends the run.
  static void Check(std::FILE* out) {
    const bool failed = std::fflush(out) == EOF || std::ferror(out) != 0;
    if (failed && errno == EPIPE) End(SIGPIPE);
    if (failed) std::clearerr(out);  // a full disk, say: the run goes on
  }

 private:
  static sigset_t Signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, signal);
    return set;
  }

  static inline std::atomic<bool> touched_{false};
  static inline std::string message_;  // written before touched_ is set, never while it is
};

class ConsoleFrontEnd : public AppFrontEnd {
 public:
  void ShowMessageBox(int kind, const std::wstring& text, const std::wstring& details) override {
    std::FILE* out = kind == kMessageBoxInformation ? stdout : stderr;
    std::fprintf(out, "%s%s\n", kind == kMessageBoxError ? "error: " : (kind == kMessageBoxWarning ? "warning: " : ""),
                 Narrow(text).c_str());
    if (!details.empty()) std::fprintf(out, "  %s\n", Narrow(details).c_str());
    Interruption::Check(out);
  }
};

// The terminal as the main window: messages as lines, the progress bar
// redrawn in place on a terminal and left out when the output is a file.
class ConsoleView : public RestoreView {
 public:
  explicit ConsoleView(CStUpdaterApp& app) : app_(app), terminal_(::isatty(STDOUT_FILENO) != 0) {}

  void SetMainMessage(const std::wstring& text) override {
    if (text.empty() || text == lastMain_) return;
    lastMain_ = text;
    Line("* " + Narrow(text));
  }
  void SetStatusLine(const std::wstring& text) override {
    if (!text.empty()) Line("  " + Narrow(text));
  }
  void SetProgressRange(std::int32_t steps) override { range_ = steps; }
  void SetProgressPosition(std::int32_t position) override {
    position_ = position;
    if (terminal_ && range_ > 0) DrawBar();
  }
  void EnableRestore(bool) override {}
  void ReportError(StStatus code) override {
    app_.ReportError(code);
    reported = code;
  }
  void PumpEvents() override { changes.DeliverTo(session); }
  void Finish() {
    if (barShown_) std::printf("\n");
    barShown_ = false;
    Interruption::Check(stdout);
  }

  CRestoreSession* session = nullptr;
  DeviceChangeQueue changes;
  StStatus reported = ST_OK;  // the last code whose error report was shown

 private:
  void Line(const std::string& text) {
    if (barShown_) std::printf("\r\033[K");
    std::printf("%s\n", text.c_str());
    if (barShown_) DrawBar();
    Interruption::Check(stdout);
  }
  void DrawBar() {
    constexpr int kWidth = 40;
    const int filled = range_ > 0 ? static_cast<int>(static_cast<long long>(position_) * kWidth / range_) : 0;
    std::printf("\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(),
                range_ > 0 ? position_ * 100 / range_ : 0);
    Interruption::Check(stdout);
    barShown_ = true;
  }

  CStUpdaterApp& app_;
  bool terminal_;
  bool barShown_ = false;
  std::int32_t range_ = 0, position_ = 0;
  std::wstring lastMain_;
};

}  // namespace

int main(int argc, char** argv) {
  Interruption::Watch();
  std::string emulate;
  std::string windows;
  std::wstring commandLine;  // the arguments, without the program's name
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--emulate") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kivo-restore: --emulate needs a directory\n%s", kUsage);
        return 2;
      }
      emulate = argv[++i];
      continue;
    }
    if (arg == "--windows") {
      plat::DWORD major = 0, minor = 0, build = 0;
      if (i + 1 >= argc || !ParseEmulatedWindows(argv[i + 1], &major, &minor, &build)) {
        std::fprintf(stderr, "kivo-restore: --windows needs 4.10 (Windows 98) or 4.90 (Windows Me)\n%s", kUsage);
        return 2;
      }
      windows = argv[++i];
      continue;
    }
    commandLine += (commandLine.empty() ? L"" : L" ") + plat::Utf8ToWide(arg);
  }

  if (!windows.empty() && emulate.empty()) {
    std::fprintf(stderr, "kivo-restore: --windows is a setting of the --emulate machine\n%s", kUsage);
    return 2;
  }
  EmulatedDesk desk;
  desk.windows = windows;
  if (!emulate.empty()) {
    std::string error;
    if (!desk.Open(emulate, &error)) {
      std::fprintf(stderr, "kivo-restore: %s\n", error.c_str());
      return 2;
    }
  }
  InstallProgramResources();

  ConsoleFrontEnd frontEnd;
  CStUpdaterApp app(frontEnd);
  if (!app.Start(commandLine)) {
    const bool usage = app.CommandLine() != nullptr && app.CommandLine()->GetStatus() == ST_OK &&
                       app.CommandLine()->Usage();
    // The single-instance lock lives in the private folder: when that is
    // someone else's (or a link), say which folder it is.
    std::string folder;
    if (!usage && app.Resource() != nullptr && plat::GetPrivateTempFolder(&folder) != plat::ERROR_SUCCESS) {
      std::wstring text;
      if (app.Resource()->LoadText(kPrivateFolderText, text, false) == ST_OK)
        std::fprintf(stderr, "kivo-restore: %s\n", Narrow(SafeFormat(text, {plat::Utf8ToWide(folder)})).c_str());
    }
    return usage ? 0 : 1;
  }

  ConsoleView view(app);
  CRestoreSession session(*app.Updater(), *app.Resource(), *app.Config(), view, app.Logger());
  view.session = &session;
  app.Updater()->SetProgress(&session);
  plat::SetDeviceChangeSink(&view.changes);

  std::printf("players connected: %u\n", session.CountPlayers());
  Interruption::Check(stdout);
  // From the recovery check on, a player may be written to.
  std::wstring interrupted;
  if (app.Resource()->LoadText(kInterruptedText, interrupted, false) != ST_OK)
    interrupted = L"The restore was interrupted, so the player may be half-written. Restore it once more: a second "
                  L"restore mends it.";
  Interruption::PlayerMayBeWritten(interrupted);
  session.Start();
  view.PumpEvents();
  if (!session.RestoreEnabled()) {
    Interruption::PlayerDone();
    std::fprintf(stderr, "kivo-restore: no single usable player to restore\n");
    plat::SetDeviceChangeSink(nullptr);
    return 1;
  }
  const StStatus result = session.OnRestore();
  Interruption::PlayerDone();
  view.Finish();
  plat::SetDeviceChangeSink(nullptr);
  if (result == ST_OK) {
    std::printf("restored, verified and ejected\n");
    Interruption::Check(stdout);
    return 0;
  }
  // A code whose error report was shown already (the first phase, the
  // identity file) is not printed twice.
  if (result != CRestoreSession::kIdentityRefused && result != view.reported) {
    std::wstring text, details;
    app.GetErrorText(result, text, details, false);
    std::fprintf(stderr, "kivo-restore: %s\n", Narrow(text).c_str());
    if (!details.empty()) std::fprintf(stderr, "  %s\n", Narrow(details).c_str());
    Interruption::Check(stderr);
  }
  return 1;
}
