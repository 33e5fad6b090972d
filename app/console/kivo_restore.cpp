// kivo-restore: the command-line front-end. It finds the player (sending
// firmware to one in recovery mode), restores it, verifies it, labels and
// ejects it, showing every progress text on the terminal (or as JSON).
//
//   kivo-restore [-h] [-V] [--emulate DIR] [--firmware PATH] [--list] [--yes] [--json] [--quiet]
//                [--lang LANG] [--windows 4.10|4.90] [--wait SECONDS] [--record FILE]
//                [--player SERIAL|NODE|recovery | --all]
//                [-log FILE [english]] [-fat16] [-WORD]...
//
// The command line is parsed whole before anything is touched
// (app/restore_options.h): an unknown option or a stray word ends the run
// with one line naming the problem and exit status 2. The exit statuses are
// listed in the help (app/console/console_help.h).
//
// --emulate DIR runs on the emulated player kept in DIR, plugged into a
// simulated machine beside the other disks of a desk (emu::Desk: a fixed
// disk, USB sticks, a floppy drive); an empty or missing DIR gets a new
// player in recovery mode with erased media. --windows makes that machine a
// Windows 98 (4.10) or Windows Me (4.90) one, reached through its ASPI layer
// and VWIN32 instead of the pass-through interface.
//
// Before anything is written it names the player (serial number, capacity,
// firmware version, from the read-only identity queries of
// updater/player_survey.h) and asks on a terminal; --yes and the automatic
// restore's option word go ahead at once. On the real machine, without a
// terminal (or with --json) and without --yes, it refuses: nobody could be
// asked before everything on the player is erased.
//
// --all restores every player connected: after one confirmation that names
// them all, each by a run of this program of its own (--player NODE), in
// parallel (app/console/all_players_run.h).
//
// --firmware PATH takes the firmware packages from the user's folder or
// Windows program file instead of the program's own resources. A program
// whose packages are the generated test firmware restores emulated players
// only: a real one is refused (exit 5) before anything is sent to it.
//
// An interrupted run (SIGINT, SIGTERM, SIGHUP, or its output a closed pipe;
// on Windows Ctrl-C or Ctrl-Break, the console closed, a logoff or shutdown),
// at any moment from the first step of main on, deletes its unpack folders
// before it ends, says on stderr that the player
// may be half-written and that a second restore mends it (when a player may
// have been written to), and exits with 128 + the signal's number.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/console/all_players_run.h"
#include "app/console/json_string.h"
#include "app/console/console_help.h"
#include "app/console/console_texts.h"
#include "app/device_trace_run.h"
#include "app/exe_strings.h"
#include "app/language.h"
#include "app/option_texts.h"
#include "app/restore_options.h"
#include "app/safe_format.h"
#include "app/st_cmd_line_processor.h"
#include "app/st_logger.h"
#include "app/st_resource.h"
#include "app/st_updater_app.h"
#include "core/progress_types.h"
#include "core/st_config_info.h"
#include "core/string_ids.h"
#include "emulator/emulated_desk.h"
#include "emulator/emulated_player.h"
#include "emulator/host_path.h"
#include "emulator/player_world.h"
#include "package/firmware_packages.h"
#include "platform/device_change.h"
#include "platform/files.h"
#include "platform/host_machine.h"
#include "platform/machine.h"
#include "platform/os/os_console.h"
#include "platform/os/os_file.h"
#include "platform/os/os_player_nodes.h"
#include "platform/os/os_process.h"
#include "platform/sim/simulated_machine.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "resources/program_resources.h"
#include "updater/device_change_queue.h"
#include "updater/player_arrival.h"
#include "updater/player_survey.h"
#include "updater/progress_messages.h"
#include "updater/restore_session.h"
#include "updater/st_updater.h"

namespace {

// The exit statuses of the help (app/console/console_help.h).
enum ExitStatus : int {
  kExitRestored = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitNoSinglePlayer = 3,
  kExitAlreadyRunning = 4,
  kExitRefused = 5,
};

std::string Narrow(const std::wstring& text) { return plat::WideToUtf8(text); }
std::wstring LowerUtf8Wide(const std::wstring& text) { return plat::Utf8ToWide(LowerUtf8(Narrow(text))); }

// How long a player restarting from recovery mode may take to come back as
// a disk, and how often, at the latest, it is looked for between the
// machine's device changes.
constexpr plat::DWORD kArrivalWaitMs = 30000;
constexpr plat::DWORD kArrivalPollMs = 100;

// The text ids of the front-end's own messages.
constexpr std::uint32_t kInterruptedText = IDS_RESTORE_INTERRUPTED;        // the player may be half-written
constexpr std::uint32_t kPrivateFolderText = IDS_PRIVATE_FOLDER_UNUSABLE;  // the private folder cannot be used

// The end of an interrupted run. The interruptions are taken by a watcher
// thread (plat::os::WatchInterruptions: sigwait on the blocked signals,
// Windows' console control handler), so that nothing runs in a signal
// handler: the clean-up is ordinary code (the unpack folders deleted with
// DeleteFolderTree's checks), then the message, then the process's end. A
// closed pipe on the output arrives as EPIPE from a write (SIGPIPE being
// blocked) and ends the run the same way.
class Interruption {
 public:
  // Before any other thread exists, so that every thread inherits the mask.
  static void Watch() { plat::os::WatchInterruptions(End); }

  // From here on the player may be written to, until PlayerDone; text: what
  // an interruption then says, in the user's language.
  static void PlayerMayBeWritten(const std::wstring& text) {
    message_ = "\n" + Narrow(text) + "\n";
    touched_.store(true, std::memory_order_release);
  }
  static void PlayerDone() { touched_.store(false, std::memory_order_release); }

  [[noreturn]] static void End(int signal) {
    // Noted before the lock, so that a run ending at this moment sees it.
    int none = 0;
    signal_.compare_exchange_strong(none, signal);
    Ending().lock();  // one ending; a second caller waits for the process's end
    Die(signal_.load());
  }

  // Before an error is shown: once an interruption is under way, a step
  // that failed because of it (its firmware deleted) says nothing; the
  // process ends meanwhile.
  static void QuietOnceInterrupted() {
    if (signal_.load() == 0) return;
    plat::os::WaitForever();
  }

  // The run's end: an interruption that came meanwhile ends the process as
  // an interrupted run (its status, never the run's own); else the status
  // stands, and a signal from now on waits for the exit.
  static int Finish(int status) {
    Ending().lock();
    if (signal_.load() != 0) Die(signal_.load());
    return status;
  }

  // After writing to an output: a closed pipe there ends the run.
  static void Check(std::FILE* out) {
    const bool failed = std::fflush(out) == EOF || std::ferror(out) != 0;
    if (failed && errno == EPIPE) End(plat::os::BrokenPipeSignal());
    if (failed) std::clearerr(out);  // a full disk, say: the run goes on
  }

 private:
  [[noreturn]] static void Die(int signal) {
    // No new unpack folder from here on, and those made are deleted even
    // while the main thread is still unpacking into them.
    CFirmwarePackages::CloseAndDeleteLiveUnpackFolders();
    if (touched_.load(std::memory_order_acquire)) {
      // Straight to the descriptor: the main thread may be inside stdio.
      plat::os::WriteDirect(plat::os::Stream::kError, message_);
    }
    // --all: every child hears it, and ends as an interrupted run of its own.
    AllPlayersRun::Interrupt(signal);
    plat::os::EndProcess(128 + signal);
  }

  // Never destroyed: a signal may come while the process exits.
  static std::mutex& Ending() {
    static std::mutex* ending = new std::mutex;
    return *ending;
  }

  static inline std::atomic<bool> touched_{false};
  static inline std::atomic<int> signal_{0};  // the first signal taken
  static inline std::string message_;  // written before touched_ is set, never while it is
};

// How the run speaks: lines for a person (a bar on a terminal), nothing but
// errors and the result (--quiet), or one JSON object per event (--json).
struct Output {
  bool json = false;
  bool quiet = false;
};

// One event: {"event":NAME, key:value, ...}; values are JSON already.
void JsonEvent(const char* name, const std::vector<std::pair<const char*, std::string>>& fields) {
  std::string line = std::string("{\"event\":") + JsonString(name);
  for (const auto& [key, value] : fields) line += std::string(",") + JsonString(key) + ":" + value;
  std::printf("%s}\n", line.c_str());
  Interruption::Check(stdout);
}

class ConsoleFrontEnd : public AppFrontEnd {
 public:
  explicit ConsoleFrontEnd(const Output& output) : output_(output) {}

  void ShowMessageBox(int kind, const std::wstring& text, const std::wstring& details) override {
    Interruption::QuietOnceInterrupted();
    const char* name = kind == kMessageBoxError ? "error" : (kind == kMessageBoxWarning ? "warning" : "information");
    if (kind != kMessageBoxInformation) problemShown = true;
    if (output_.json) {
      JsonEvent(name, {{"text", JsonString(Narrow(text))}, {"details", JsonString(Narrow(details))}});
      return;
    }
    if (output_.quiet && kind == kMessageBoxInformation) return;
    std::FILE* out = kind == kMessageBoxInformation ? stdout : stderr;
    std::string line = Narrow(text);
    if (kind != kMessageBoxInformation) {
      // Before the resource library is loaded (an error of the start-up)
      // the prefix is English.
      const bool error = kind == kMessageBoxError;
      const std::string prefixed =
          texts != nullptr ? texts->Format(error ? IDS_CONSOLE_ERROR : IDS_CONSOLE_WARNING, {ConsoleTexts::Arg(line)}) : "";
      line = !prefixed.empty() ? prefixed : (error ? "error: " : "warning: ") + line;
    }
    std::fprintf(out, "%s\n", line.c_str());
    if (!details.empty()) std::fprintf(out, "  %s\n", Narrow(details).c_str());
    Interruption::Check(out);
  }
  // The instance lock is held by another run; a console has no window to
  // bring forward, so the error is reported, and the exit status says so.
  bool BringOtherInstanceToFront() override {
    otherInstance = true;
    return false;
  }

  bool otherInstance = false;
  bool problemShown = false;  // an error or warning has been shown
  const ConsoleTexts* texts = nullptr;  // the run's, once the application exists

 private:
  const Output& output_;
};

// The terminal as the main window: messages as lines, the progress bar
// redrawn in place on a terminal and left out when the output is a file.
// The bar, the rate and the time left follow the bytes written and read
// back against the restore's total (the window's bar counts steps). A step that comes
// more than once says which it is: the first or second copy of a firmware
// drive, a boot sector or its backup, or its number.
class ConsoleView : public RestoreView {
 public:
  ConsoleView(CStUpdaterApp& app, const Output& output)
      : app_(app), texts_(app), output_(output), terminal_(plat::os::IsTerminal(plat::os::Stream::kOutput) && !output.json) {}

  void SetMainMessage(const std::wstring& text) override {
    if (text.empty() || text == lastMain_) return;
    lastMain_ = text;
    if (output_.json) return JsonEvent("message", {{"kind", JsonString("main")}, {"text", JsonString(Narrow(text))}});
    if (!output_.quiet) Line("* " + Narrow(text));
  }
  void SetStatusLine(const std::wstring& text) override {
    if (text.empty()) return;
    const std::int32_t type = session != nullptr ? session->LastMessageType() : 0;
    const std::wstring shown = Qualified(text, type);
    // A failed restore unlocks and closes the drive on its way out: the step
    // that failed is the one before.
    if ((type != kProgressUnlockVolume && type != kProgressCloseVolume) || lastStep.empty()) lastStep = shown;
    if (output_.json)
      return JsonEvent("message", {{"kind", JsonString("step")}, {"type", std::to_string(type)},
                                   {"text", JsonString(Narrow(shown))}});
    if (!output_.quiet) Line("  " + Narrow(shown));
  }
  void SetProgressRange(std::int32_t steps) override { range_ = steps; }
  void SetProgressPosition(std::int32_t position) override {
    const bool moved = position != position_;
    position_ = position;
    // The restore's last step (after the eject) fills the bar: only then
    // does it show 100%.
    if (session != nullptr && range_ > 0 && position >= range_ && ProgressFillsBar(session->LastMessageType()))
      finished_ = true;
    if (output_.json && range_ > 0 && (moved || Permille() / 10 != reportedPercent_)) ProgressEvent();
    if (terminal_ && !output_.quiet && range_ > 0) DrawBar();
  }
  void ShowMoved(std::uint64_t bytesWritten, std::uint64_t bytesRead) override {
    written += bytesWritten;
    read += bytesRead;
    if (firstMoved_ == Clock::time_point{}) firstMoved_ = Clock::now();
    // JSON: an event whenever the percentage moves on, so that a reader
    // follows the bytes to the percent. The bar is redrawn at most ten
    // times a second, whatever the rate.
    if (output_.json && range_ > 0 && Permille() / 10 != reportedPercent_) ProgressEvent();
    const Clock::time_point now = Clock::now();
    if (terminal_ && !output_.quiet && range_ > 0 && now - lastDrawn_ >= std::chrono::milliseconds(100)) {
      lastDrawn_ = now;
      DrawBar();
    }
  }
  void SetByteTotal(std::uint64_t total) override {
    const bool changed = total != total_;
    total_ = total;
    if (output_.json && changed && range_ > 0) ProgressEvent();
  }
  void EnableRestore(bool) override {}
  void ReportError(StStatus code) override {
    app_.ReportError(code);
    reported = code;
  }
  // Device changes wait in the queue while held (until the session starts,
  // and during every survey of the players, which only reads their identity).
  void PumpEvents() override {
    if (!holdChanges) changes.DeliverTo(session);
  }
  void Finish() {
    if (barShown_) std::printf("\n");
    barShown_ = false;
    if (!output_.json && !output_.quiet && written + read > 0)
      std::printf("%s\n", texts_.Format(IDS_CONSOLE_MOVED, {ConsoleTexts::Arg(ByteCountText(written + read)),
                                                            ConsoleTexts::Arg(ByteCountText(written)),
                                                            ConsoleTexts::Arg(ByteCountText(read))})
                               .c_str());
    Interruption::Check(stdout);
  }
  // The steps as the window counts them (position, range), and the bytes:
  // written and read back so far, their sum, the restore's total (0 until
  // known) and the percentage the bar shows.
  std::vector<std::pair<const char*, std::string>> ProgressFields() {
    reportedPercent_ = Permille() / 10;
    return {{"position", std::to_string(position_)},
            {"range", std::to_string(range_)},
            {"written", std::to_string(written)},
            {"read", std::to_string(read)},
            {"bytes", std::to_string(written + read)},
            {"total", std::to_string(total_)},
            {"percent", std::to_string(reportedPercent_)}};
  }

  // The step of a firmware download to a player in recovery mode.
  std::wstring RecoveryStepText() { return Load(IDS_STEP_RECOVERY_DOWNLOAD); }
  // The step of reading a firmware drive back after the writes.
  std::wstring VerifyStepText(std::uint8_t index) {
    std::wstring description;
    app_.Config()->GetDriveDescription(index, description);
    return WithCopy(SafeFormat(Load(IDS_STEP_VERIFY_DRIVE), {description}), index);
  }

  CRestoreSession* session = nullptr;
  DeviceChangeQueue changes;
  bool holdChanges = false;
  StStatus reported = ST_OK;  // the last code whose error report was shown
  std::wstring lastStep;      // the step shown last (but the closing ones), as shown
  std::uint64_t written = 0, read = 0;  // bytes moved to and from the player

 private:
  using Clock = std::chrono::steady_clock;

  std::wstring Load(std::uint32_t id) {
    std::wstring text;
    app_.Resource()->LoadText(id, text, false);
    return text;
  }
  // A firmware drive's text, saying which copy it is when the drive has a
  // pair (the tags of a pair differ in 0x10).
  std::wstring WithCopy(const std::wstring& text, std::uint8_t index) {
    std::uint8_t tag = 0;
    if (app_.Config()->GetDriveTag(index, tag) != ST_OK) return text;
    bool paired = false;
    std::uint8_t other = 0;
    for (std::uint8_t i = 0; app_.Config()->GetDriveTag(i, other) == ST_OK; ++i)
      paired = paired || (i != index && other == (tag ^ 0x10));
    return paired ? SafeFormat(Load((tag & 0x10) ? IDS_STEP_SECOND_COPY : IDS_STEP_FIRST_COPY), {text}) : text;
  }
  std::wstring Qualified(const std::wstring& text, std::int32_t type) {
    const std::int32_t previous = lastType_;
    lastType_ = type;
    // A firmware drive and its copy: the tags of a pair differ in 0x10.
    const bool erase = type > kProgressEraseDriveBase && type <= kProgressEraseDriveBase + kProgressPerDriveCount;
    const bool write = type > kProgressWriteDriveBase && type <= kProgressWriteDriveBase + kProgressPerDriveCount;
    if (erase || write) {
      const auto index = static_cast<std::uint8_t>(type - (erase ? kProgressEraseDriveBase : kProgressWriteDriveBase));
      return WithCopy(text, index);
    }
    // The boot sectors, one at a time, then (after the sectors between) their backup.
    if (type == kProgressWriteBootSectors) {
      if (previous != kProgressWriteBootSectors) {
        ++bootGroup_;
        bootSector_ = 0;
      }
      ++bootSector_;
      return SafeFormat(Load(bootGroup_ > 1 ? IDS_STEP_BACKUP_BOOT_SECTOR : IDS_STEP_BOOT_SECTOR),
                        {text, std::int64_t{bootSector_}});
    }
    const int seen = ++seen_[text];
    return seen > 1 ? SafeFormat(Load(IDS_STEP_REPEATED), {text, std::int64_t{seen}}) : text;
  }
  void Line(const std::string& text) {
    if (barShown_) std::printf("\r\033[K");
    std::printf("%s\n", text.c_str());
    if (barShown_) DrawBar();
    Interruption::Check(stdout);
  }
  void ProgressEvent() { JsonEvent("progress", ProgressFields()); }
  // The share of the restore's bytes moved, in thousandths: held where it
  // was when a new total would take it back (a retried attempt), and below
  // 1000 until the last step, which comes after the eject.
  int Permille() {
    if (finished_) return 1000;
    if (total_ == 0) return shownPermille_;
    const std::uint64_t bytes = std::min(written + read, total_);
    const auto now = static_cast<int>(std::min<std::uint64_t>(bytes * 1000 / total_, 999));
    shownPermille_ = std::max(shownPermille_, now);
    return shownPermille_;
  }
  void DrawBar() {
    constexpr int kWidth = 30;
    const int permille = Permille();
    const int filled = permille * kWidth / 1000;
    const std::uint64_t bytes = written + read;
    std::string amount = ByteCountText(bytes), rate, left;
    if (total_ != 0) amount += " / " + ByteCountText(total_);
    // The rate and the time left come from the bytes since the first one
    // moved; the steps before (the erase, say) move none.
    const double seconds = std::chrono::duration<double>(Clock::now() - firstMoved_).count();
    if (bytes > 0 && seconds > 0.05) {
      const double perSecond = static_cast<double>(bytes) / seconds;
      rate = "  " + ByteCountText(static_cast<std::uint64_t>(perSecond)) + "/s";
      if (total_ > bytes && !finished_) {
        const auto remaining = static_cast<long long>(static_cast<double>(total_ - bytes) / perSecond + 0.5);
        char clock[32];
        std::snprintf(clock, sizeof clock, "%lld:%02lld", remaining / 60, remaining % 60);
        const std::string said = texts_.Format(IDS_BAR_TIME_LEFT, {plat::Utf8ToWide(clock)});
        left = "  " + (said.empty() ? std::string(clock) + " left" : said);
      }
    }
    std::printf("\r\033[K[%s%s] %3d%%  %s%s%s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), permille / 10, amount.c_str(),
                rate.c_str(), left.c_str());
    Interruption::Check(stdout);
    barShown_ = true;
  }

  CStUpdaterApp& app_;
  ConsoleTexts texts_;
  const Output& output_;
  bool terminal_;
  bool barShown_ = false;
  std::int32_t range_ = 0, position_ = 0;
  std::uint64_t total_ = 0;  // the restore's bytes, written and read back; 0 until known
  int shownPermille_ = 0, reportedPercent_ = -1;
  bool finished_ = false;
  std::wstring lastMain_;
  std::int32_t lastType_ = 0;
  int bootGroup_ = 0, bootSector_ = 0;
  std::map<std::wstring, int> seen_;
  Clock::time_point firstMoved_{}, lastDrawn_{};
};

// Asks on the terminal whether to restore the player described; yes is "y"
// or the yes letter of the language (text 1232: "j" in German, "д" in Russian).
bool Confirmed(CStResource& resource, const std::vector<std::wstring>& players) {
  for (const std::wstring& player : players) std::printf("%s\n", Narrow(player).c_str());
  std::wstring question, yes, no;
  resource.LoadText(IDS_CONFIRM_RESTORE, question, false);
  // The answers' letters of the language, no (the default) in capitals as
  // the custom is; "y" is taken in every language.
  resource.LoadText(IDS_CONSOLE_ANSWER_YES, yes, false);
  resource.LoadText(IDS_CONSOLE_ANSWER_NO, no, false);
  const std::wstring letter = LowerUtf8Wide(yes.empty() ? std::wstring(L"y") : yes.substr(0, 1));
  const std::string noLetter = no.empty() ? std::string("N") : Narrow(no.substr(0, 1));
  std::printf("%s [%s/%s] ", Narrow(question).c_str(), Narrow(letter).c_str(), noLetter.c_str());
  std::fflush(stdout);
  char answer[64] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  std::string given(answer);
  while (!given.empty() && (given.back() == '\n' || given.back() == '\r' || given.back() == ' ')) given.pop_back();
  const std::wstring first = LowerUtf8Wide(plat::Utf8ToWide(given).substr(0, 1));
  return !first.empty() && (first == L"y" || first == letter);
}

// The same player as when the user was asked: its mode, serial number and
// device.
bool SamePlayer(const PlayerSummary& a, const PlayerSummary& b) {
  return a.recovery == b.recovery && a.serial == b.serial && a.deviceName == b.deviceName &&
         a.capacityBytes == b.capacityBytes;
}

// The device nodes of a player: on the real machine its block and generic
// nodes (matched by the serial number its USB device carries) or the usbfs
// node of a recovery-mode device; with --emulate the emulated player's folder.
// These, and where the disk is mounted, name the player on this machine: a
// drive letter is the simulated Windows machine's, which the user never sees.
struct PlayerNode {
  std::string device;   // "/dev/sda", "/dev/bus/usb/001/004", the folder
  std::string generic;  // "/dev/sg1"
  std::string usb;      // the USB port, bus-port ("1-2", "2-1.4")
  std::vector<std::string> mounts;  // where its file systems are mounted
};

// The emulated player a summary is of: by its drive letter, or in recovery
// mode by its device's number. -1: none.
int EmulatedIndex(const PlayerSummary& player, const EmulatedDesk& desk) {
  for (std::size_t i = 0; i < desk.players.size(); ++i) {
    const emu::PlayerWorld* world = desk.players[i].world.get();
    if (world == nullptr) continue;
    if (player.recovery ? world->RecoveryIndex() == player.recoveryIndex
                        : player.driveLetter != 0 && world->Letter() == player.driveLetter)
      return static_cast<int>(i);
  }
  return -1;
}

// The player's nodes (on the real machine with where its disk is mounted).
PlayerNode NodeOf(const PlayerSummary& player, const EmulatedDesk& desk, bool emulated) {
  if (emulated) {
    const int index = player.lookAlike ? -1 : EmulatedIndex(player, desk);
    if (index < 0) return {};
    const EmulatedDesk::Plugged& one = desk.players[static_cast<std::size_t>(index)];
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(emu::HostPath(one.player->Directory()), ec);
    return {emu::Utf8Path(folder), "", one.usbPort, {}};
  }
  const plat::os::PlayerNodeNames names =
      plat::os::HostPlayerNodes({player.lookAlike, player.recovery, player.recoveryIndex, player.driveLetter, player.serial});
  return {names.device, names.generic, names.usb, names.mounts};
}

// "mounted at /media/u/KIVO" (several joined by ", "); empty: not mounted.
std::string MountText(const ConsoleTexts& texts, const PlayerNode& node) {
  std::string points;
  for (const std::string& point : node.mounts) points += (points.empty() ? "" : ", ") + point;
  return points.empty() ? "" : texts.Format(IDS_CONSOLE_MOUNTED_AT, {ConsoleTexts::Arg(points)});
}

// "/dev/sda (/dev/sg1), mounted at /media/u/KIVO", as --list shows it.
std::string NodeText(const ConsoleTexts& texts, const PlayerNode& node) {
  if (node.device.empty()) return "";
  const std::string nodes = node.generic.empty() ? node.device : node.device + " (" + node.generic + ")";
  const std::string mounted = MountText(texts, node);
  return mounted.empty() ? nodes : nodes + ", " + mounted;
}

std::string LetterText(wchar_t letter) { return letter != 0 ? Narrow(std::wstring(1, letter)) + ":" : ""; }

std::string FirmwareText(const PlayerSummary& player, const std::string& none, const std::string& unknown) {
  if (player.blankMedia) return none;
  return player.firmwareVersion.empty() ? unknown : player.firmwareVersion;
}

// One line of --list, in the user's language.
std::string ListLine(const ConsoleTexts& texts, const PlayerSummary& p, const PlayerNode& node) {
  const std::string unknown = texts.Text(IDS_VALUE_UNKNOWN);
  auto arg = [&unknown](const std::string& value) { return ConsoleTexts::Arg(value.empty() ? unknown : value); };
  const FormatArg device = arg(NodeText(texts, node));
  const FormatArg usb = arg(node.usb);
  if (p.lookAlike) return texts.Format(IDS_CONSOLE_LIST_NOT_PLAYER, {device, usb});
  return texts.Format(IDS_CONSOLE_LIST_PLAYER,
                      {ConsoleTexts::Arg(texts.Text(p.recovery ? IDS_CONSOLE_MODE_RECOVERY : IDS_CONSOLE_MODE_DISK)),
                       arg(p.serial), arg(p.family != 0 ? std::to_string(p.family) : ""),
                       arg(p.capacityBytes != 0 ? ByteCountText(p.capacityBytes) : ""),
                       arg(p.recovery ? unknown : FirmwareText(p, texts.Text(IDS_CONSOLE_LIST_BLANK), unknown)), device,
                       usb});
}

// The "player" event of --list --json; what is not known is null.
std::vector<std::pair<const char*, std::string>> PlayerFields(const PlayerSummary& p, const PlayerNode& node) {
  auto text = [](const std::string& value) { return value.empty() ? std::string("null") : JsonString(value); };
  std::string mounts;
  for (const std::string& point : node.mounts) mounts += (mounts.empty() ? "" : ",") + JsonString(point);
  mounts = "[" + mounts + "]";
  if (p.lookAlike)
    return {{"mode", JsonString("not a player")}, {"drive", text(LetterText(p.driveLetter))},
            {"device", text(node.device)}, {"generic", text(node.generic)}, {"usb", text(node.usb)}};
  return {{"mode", JsonString(p.recovery ? "recovery" : "mass storage")},
          {"serial", text(p.serial)},
          {"family", p.family != 0 ? std::to_string(p.family) : "null"},
          {"capacity", p.capacityBytes != 0 ? std::to_string(p.capacityBytes) : "null"},
          {"blank", p.blankMedia ? "true" : "false"},
          {"firmware", text(p.recovery || p.blankMedia ? "" : p.firmwareVersion)},
          {"drive", text(LetterText(p.driveLetter))},
          {"device", text(node.device)},
          {"generic", text(node.generic)},
          {"usb", text(node.usb)},
          {"mounts", mounts}};
}

// The player as the confirmation names it, in the user's language: by its
// device node ("/dev/sda (/dev/sg1, mounted at /media/u/KIVO)"), the emulated
// player by its folder.
std::wstring PlayerDescription(CStResource& resource, const ConsoleTexts& texts, const PlayerSummary* player,
                               const PlayerNode& node) {
  auto load = [&resource](std::uint32_t id) {
    std::wstring text;
    resource.LoadText(id, text, false);
    return text;
  };
  const std::wstring unknown = load(IDS_VALUE_UNKNOWN);
  if (player == nullptr) return SafeFormat(load(IDS_CONFIRM_PLAYER), {unknown, unknown, unknown, unknown});
  std::string beside = node.generic;
  const std::string mounted = MountText(texts, node);
  if (!mounted.empty()) beside += (beside.empty() ? "" : ", ") + mounted;
  const std::string where = node.device.empty() || beside.empty() ? node.device : node.device + " (" + beside + ")";
  const std::wstring place = where.empty() ? unknown : plat::Utf8ToWide(where);
  if (player->recovery) return SafeFormat(load(IDS_CONFIRM_RECOVERY_PLAYER), {place});
  const std::wstring serial = player->serial.empty() ? unknown : plat::Utf8ToWide(player->serial);
  const std::wstring capacity = player->capacityBytes != 0 ? plat::Utf8ToWide(ByteCountText(player->capacityBytes)) : unknown;
  const std::wstring firmware =
      plat::Utf8ToWide(FirmwareText(*player, Narrow(load(IDS_FIRMWARE_NONE)), Narrow(unknown)));
  return SafeFormat(load(IDS_CONFIRM_PLAYER), {place, serial, capacity, firmware});
}

// A path as the machine resolves it (a /dev/disk/by-id link: the node it
// names); the text itself when it names nothing.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(emu::HostPath(path), ec);
  if (ec) return path;
  const std::filesystem::path real = std::filesystem::weakly_canonical(absolute, ec);
  return emu::Utf8Path(ec ? absolute.lexically_normal() : real);
}

// The players --player names: "recovery" the ones in recovery mode, else
// those whose serial number is the text or whose device node (or generic
// node) the path resolves to.
std::vector<std::size_t> NamedPlayers(const std::string& wanted, const std::vector<PlayerSummary>& players,
                                      const std::vector<PlayerNode>& nodes) {
  std::vector<std::size_t> named;
  const std::string path = Resolved(wanted);
  for (std::size_t i = 0; i < players.size(); ++i) {
    const PlayerSummary& p = players[i];
    const PlayerNode& node = nodes[i];
    bool match = false;
    if (wanted == "recovery")
      match = p.recovery;
    else
      match = (!p.serial.empty() && p.serial == wanted) || (!node.device.empty() && Resolved(node.device) == path) ||
              (!node.generic.empty() && Resolved(node.generic) == path);
    if (match) named.push_back(i);
  }
  return named;
}

// What the emulated desk made, and why it refused, in the user's language
// (its English text where the library has none, or for a problem it does
// not name).
std::string DeskMadeText(OptionTexts& texts, const EmulatedDesk::Made& made) {
  const std::string format = texts.Text(made.factory ? IDS_EMU_MADE_FACTORY : IDS_EMU_MADE_RECOVERY);
  return Narrow(SafeFormat(plat::Utf8ToWide(format), {plat::Utf8ToWide(made.folder)}));
}

std::string DeskProblemText(OptionTexts& texts, const EmulatedDesk& desk, const std::string& english) {
  using Problem = EmulatedDesk::Problem;
  std::uint32_t id = 0;
  std::vector<FormatArg> args = {plat::Utf8ToWide(desk.problemPath)};
  switch (desk.problem) {
    case Problem::kFolderTwice: id = IDS_EMU_FOLDER_TWICE; break;
    case Problem::kTooMany: id = IDS_EMU_TOO_MANY; args = {plat::Utf8ToWide(desk.problemDetail)}; break;
    case Problem::kFolderNotWritable: id = IDS_EMU_FOLDER_NOT_WRITABLE; break;
    case Problem::kFileNotWritable: id = IDS_EMU_FILE_NOT_WRITABLE; break;
    case Problem::kCannotCreateFolder:
      id = IDS_EMU_CANNOT_CREATE;
      args.push_back(plat::Utf8ToWide(desk.problemDetail));
      break;
    case Problem::kInUse:
      id = desk.problemDetail.empty() ? IDS_EMU_IN_USE_UNKNOWN : IDS_EMU_IN_USE;
      if (!desk.problemDetail.empty()) args.push_back(plat::Utf8ToWide(desk.problemDetail));
      break;
    default: return english;
  }
  const std::string format = texts.Text(id);
  return format.empty() ? english : Narrow(SafeFormat(plat::Utf8ToWide(format), args));
}

// The texts of --all's own lines and summary, in the user's language (an
// English one where the library has none).
AllPlayersTexts AllTexts(const ConsoleTexts& texts) {
  AllPlayersTexts all;
  const std::pair<std::string*, std::uint32_t> ids[] = {
      {&all.player, IDS_ALL_COLUMN_PLAYER},       {&all.result, IDS_ALL_COLUMN_RESULT},
      {&all.bytes, IDS_ALL_COLUMN_BYTES},         {&all.time, IDS_ALL_COLUMN_TIME},
      {&all.restored, IDS_ALL_RESTORED},          {&all.failed, IDS_ALL_FAILED},
      {&all.everyRestored, IDS_ALL_EVERY_RESTORED}, {&all.someFailed, IDS_ALL_SOME_FAILED},
      {&all.playerFailed, IDS_ALL_PLAYER_FAILED}, {&all.lineFailed, IDS_ALL_LINE_FAILED},
      {&all.error, IDS_CONSOLE_ERROR},            {&all.warning, IDS_CONSOLE_WARNING},
      {&all.killed, IDS_ALL_KILLED},              {&all.noResult, IDS_ALL_NO_RESULT},
      {&all.notStarted, IDS_ALL_NOT_STARTED},     {&all.joins, IDS_ALL_JOINS},
      {&all.joining, IDS_ALL_JOINING},            {&all.lookFailed, IDS_ALL_LOOK_FAILED},
      {&all.lookExit, IDS_ALL_LOOK_EXIT},
  };
  for (const auto& [field, id] : ids) {
    const std::string text = texts.Text(id);
    if (!text.empty()) *field = text;
  }
  return all;
}

}  // namespace

// What a run with --all leaves for its children, once its own objects are
// gone (the emulated players' locks given up, so that each child takes its own).
constexpr int kRunAllPlayers = -1;
std::vector<AllPlayersChild> allPlayers;
AllPlayersOutput allPlayersOutput;
AllPlayersJoin allPlayersJoin;
// --wait's time is counted from here.
const std::chrono::steady_clock::time_point runStarted = std::chrono::steady_clock::now();

// The whole run; every object of it is gone (the unpack folders deleted)
// when it returns.
static int Run(const std::vector<std::string>& arguments) {

  // The language first (--lang's, else the user's as gettext programs
  // choose it): the option words and every text follow it.
  const std::string lang = FindLangOption(arguments);
  OptionTexts texts(UseUserLanguage(IsKnownLanguage(lang) ? lang : ""));
  const RestoreOptions options = ParseRestoreOptions(arguments, texts.Words());
  if (!options.error.empty()) {
    std::fputs(UsageErrorLines(texts, options.error).c_str(), stderr);
    return kExitUsage;
  }
  if (options.help || options.version) {
    // The text asked for, whole, or exit status 1 and why (a full disk,
    // /dev/full); a closed pipe ends the run as it ends any other.
    const std::string text = options.help ? ConsoleHelp(texts) : std::string("kivo-restore ") + KIVO_VERSION + "\n";
    if (WriteAll(stdout, text)) return kExitRestored;
    if (errno == EPIPE) Interruption::End(plat::os::BrokenPipeSignal());
    const std::string why = std::strerror(errno != 0 ? errno : EIO);
    std::fprintf(stderr, "kivo-restore: %s\n",
                 Narrow(SafeFormat(plat::Utf8ToWide(texts.Text(IDS_OUTPUT_NOT_WRITTEN)), {plat::Utf8ToWide(why)})).c_str());
    return kExitFailed;
  }
  // A child of --all (or its look for players joining) sends nothing to the
  // other players of the run.
  if (!options.emulateGiven && !AllPlayersRun::PortsLeftOut().empty())
    plat::HostMachine::Instance().LeaveOutUsbPorts(AllPlayersRun::PortsLeftOut());
  Output output;
  output.json = options.json;
  output.quiet = options.quiet;
  // A run that ends before the session: with --json, its error (unless one
  // was shown) and its result are events like every other run's.
  bool problemShown = false;
  auto ended = [&](int exitStatus, const std::string& text) {
    if (output.json) {
      if (!problemShown && !text.empty()) JsonEvent("error", {{"text", JsonString(text)}, {"details", JsonString("")}});
      JsonEvent("result", {{"exit", std::to_string(exitStatus)}, {"status", "0"}, {"text", JsonString(text)},
                           {"written", "0"}, {"read", "0"}});
    }
    return exitStatus;
  };
  if (!options.windowsVersion.empty()) {
    plat::DWORD major = 0, minor = 0, build = 0;
    const std::uint32_t wrong = !ParseEmulatedWindows(options.windowsVersion, &major, &minor, &build)
                                    ? IDS_USAGE_WINDOWS_VERSION
                                    : (!options.emulateGiven ? IDS_USAGE_WINDOWS_WITHOUT_EMULATE : 0);
    if (wrong != 0) {
      std::fputs(UsageErrorLines(texts, {wrong, {}}).c_str(), stderr);
      return ended(kExitUsage, texts.UsageErrorText({wrong, {}}));
    }
  }
  // --record: from here to the run's end, before any disk is looked at.
  DeviceTraceRun trace(options, texts, "kivo-restore");
  if (!trace.Started()) {
    if (!output.json) std::fprintf(stderr, "kivo-restore: %s\n", trace.Error().c_str());
    return ended(kExitUsage, trace.Error());
  }
  EmulatedDesk desk;
  desk.windows = options.windowsVersion;
  desk.announce = false;  // said here, in the user's language
  if (options.emulateGiven) {
    std::string error;
    const bool opened = desk.Open(options.emulates, &error);
    if (!output.json && !output.quiet)
      for (const EmulatedDesk::Made& made : desk.made) std::printf("%s\n", DeskMadeText(texts, made).c_str());
    if (!opened) {
      error = DeskProblemText(texts, desk, error);
      std::fprintf(stderr, "kivo-restore: %s\n", error.c_str());
      return ended(desk.refused ? kExitRefused : kExitUsage, error);
    }
  }
  InstallProgramResources();

  ConsoleFrontEnd frontEnd(output);
  CStUpdaterApp app(frontEnd);
  const ConsoleTexts consoleTexts(app);
  frontEnd.texts = &consoleTexts;
  auto say = [&consoleTexts](std::uint32_t id, const std::vector<FormatArg>& args = {}) {
    return consoleTexts.Format(id, args);
  };
  if (options.firmwareGiven) app.SetFirmwarePath(options.firmware);
  std::vector<std::wstring> words;
  for (const std::string& word : options.words) words.push_back(plat::Utf8ToWide(word));
  if (!app.Start(words)) {
    problemShown = frontEnd.problemShown;
    // The run log cannot be written: refused like a wrong command line,
    // before anything was touched (the text named the file).
    if (app.LogRefused()) return ended(kExitUsage, say(IDS_CONSOLE_LOG_REFUSED));
    if (frontEnd.otherInstance) return ended(kExitAlreadyRunning, say(IDS_CONSOLE_OTHER_INSTANCE));
    // The rights check refused (its text said what to install): nothing was touched.
    if (app.RightsRefused()) return ended(kExitRefused, say(IDS_CONSOLE_REFUSED));
    // The user's packages cannot be used (the text named the file).
    if (app.FirmwareRefused()) return ended(kExitRefused, say(IDS_CONSOLE_FIRMWARE_REFUSED));
    if (app.CommandLine() != nullptr && app.CommandLine()->GetStatus() == ST_ERR_COMMAND_LINE)
      return ended(kExitUsage, say(IDS_CONSOLE_COMMAND_LINE_WRONG));
    // The single-instance lock lives in the private folder: when that is
    // someone else's (or a link), say which folder it is. Without a resource
    // library there is no text in any language but this one.
    std::string folder, text = say(IDS_CONSOLE_NOT_STARTED);
    if (text.empty()) text = "the program could not start";
    if (app.Resource() != nullptr && plat::GetPrivateTempFolder(&folder) != plat::ERROR_SUCCESS) {
      std::wstring format;
      if (app.Resource()->LoadText(kPrivateFolderText, format, false) == ST_OK) {
        text = Narrow(SafeFormat(format, {plat::Utf8ToWide(folder)}));
        if (!output.json) std::fprintf(stderr, "kivo-restore: %s\n", text.c_str());
        problemShown = false;
      }
    }
    return ended(kExitFailed, text);
  }

  ConsoleView view(app, output);
  // The console's texts: the window's instruction to press its button is not among them.
  ConsoleTexts sessionTexts(app);
  CRestoreSession session(*app.Updater(), sessionTexts, *app.Config(), view, app.Logger());
  view.session = &session;
  app.Updater()->SetProgress(&session);
  // Until the session starts, device changes wait: each would have it look
  // at every player (counting them, reading the identity of one alone) while
  // the console does the same; the session's start looks at them all.
  view.holdChanges = true;
  plat::SetDeviceChangeSink(&view.changes);
  // The session is about to look at every device itself.
  auto startSession = [&] {
    view.changes.Discard();
    view.holdChanges = false;
    session.Start();
  };

  auto result = [&](int exitStatus, StStatus code, const std::string& text) {
    if (exitStatus != kExitRestored) Interruption::QuietOnceInterrupted();
    // The run log holds why a run did not restore, in the console's words too.
    if (exitStatus != kExitRestored && app.Logger() != nullptr) app.Logger()->Write(plat::Utf8ToWide(text));
    // Every run that did not restore the player has an error event, before
    // its result.
    if (output.json && exitStatus != kExitRestored && !frontEnd.problemShown)
      JsonEvent("error", {{"text", JsonString(text)}, {"details", JsonString("")}});
    if (output.json)
      JsonEvent("result", {{"exit", std::to_string(exitStatus)}, {"status", std::to_string(code)},
                           {"text", JsonString(text)}, {"written", std::to_string(view.written)},
                           {"read", std::to_string(view.read)}});
    else if (exitStatus == kExitRestored)
      std::printf("%s\n", text.c_str());
    else
      std::fprintf(stderr, "kivo-restore: %s\n", text.c_str());
    Interruption::Check(exitStatus == kExitRestored || output.json ? stdout : stderr);
    return exitStatus;
  };
  const std::string refusedText = say(IDS_CONSOLE_REFUSED);

  // Which firmware a restore would write, before anything else is said.
  {
    std::string versions, families;
    app.FirmwareSummary(&versions, &families);
    const std::string text = Narrow(app.FirmwareText());
    if (output.json)
      JsonEvent("firmware", {{"version", JsonString(versions)},
                             {"families", "[" + families + "]"},
                             {"test", app.TestFirmware() ? "true" : "false"},
                             {"path", app.FirmwarePath().empty() ? "null" : JsonString(app.FirmwarePath())},
                             {"text", JsonString(text)}});
    else if (!output.quiet || options.list)
      std::printf("%s\n", text.c_str());
    Interruption::Check(stdout);
  }

  std::uint32_t players = session.CountPlayers();
  if (players == 0 && options.waitGiven) {
    if (output.json)
      JsonEvent("waiting", {{"seconds", std::to_string(options.waitSeconds)}});
    else if (!output.quiet)
      std::printf("%s\n", say(IDS_CONSOLE_WAITING, {std::int64_t{options.waitSeconds}}).c_str());
    Interruption::Check(stdout);
    // While it waits the session follows the changes, as after its start.
    view.holdChanges = false;
    const PlayerArrival arrival = WaitForPlayer(session, view, view.changes, options.waitSeconds * 1000);
    view.holdChanges = true;
    if (arrival == PlayerArrival::kRefused) {
      plat::SetDeviceChangeSink(nullptr);
      return result(kExitRefused, ST_ERR_NOT_ADMIN, refusedText);
    }
    players = session.CountPlayers();
  }
  if (output.json)
    JsonEvent("players", {{"count", std::to_string(players)}});
  else if (!output.quiet || options.list)
    std::printf("%s\n", say(IDS_CONSOLE_PLAYERS_CONNECTED, {std::int64_t{players}}).c_str());
  Interruption::Check(stdout);
  // The command line may say to go ahead at once (--yes, or the program's
  // own words for an unattended restore); else the user is asked on a
  // terminal, and on the real machine nobody asked means no restore.
  const Confirmation confirmation =
      DecideConfirmation(options.yes || app.CommandLine()->AutomaticRestore(), output.json,
                         plat::os::IsTerminal(plat::os::Stream::kInput) && plat::os::IsTerminal(plat::os::Stream::kOutput),
                         options.emulateGiven);
  const bool ask = confirmation == Confirmation::kAsk;
  // The survey reads identities only; device changes wait for the session,
  // which looks at them once it starts, as it always has.
  // Look-alikes only for --list: they are no players.
  auto survey = [&](bool withLookAlikes = false) {
    const bool held = view.holdChanges;
    view.holdChanges = true;
    std::vector<PlayerSummary> summaries = SurveyPlayers(*app.Updater());
    view.holdChanges = held;
    if (!withLookAlikes) std::erase_if(summaries, [](const PlayerSummary& p) { return p.lookAlike; });
    return summaries;
  };
  // Each player as --list shows it: a JSON event, or a line on out.
  auto name = [&](const std::vector<PlayerSummary>& summaries, std::FILE* out) {
    for (const PlayerSummary& player : summaries) {
      const PlayerNode node = NodeOf(player, desk, options.emulateGiven);
      if (output.json)
        JsonEvent("player", PlayerFields(player, node));
      else
        std::fprintf(out, "%s\n", ListLine(consoleTexts, player, node).c_str());
    }
  };
  std::vector<PlayerSummary> found = survey(options.list);
  if (options.list) {
    name(found, stdout);
    Interruption::Check(stdout);
    plat::SetDeviceChangeSink(nullptr);
    return kExitRestored;
  }
  // --all: every player named, one confirmation for them all, then each
  // restored by a run of its own (after this one has ended: main).
  if (options.all) {
    plat::SetDeviceChangeSink(nullptr);
    if (found.empty()) return result(kExitNoSinglePlayer, ST_ERR_NO_DEVICE, say(IDS_CONSOLE_NO_PLAYER));
    if (app.TestFirmwareRefused(options.emulateGiven)) {
      std::wstring text;
      app.Resource()->LoadText(IDS_FIRMWARE_TEST_REFUSED, text, false);
      return result(kExitRefused, ST_OK, Narrow(text));
    }
    std::vector<std::wstring> descriptions;
    std::vector<AllPlayersChild> children;
    // What every child is given after the player it restores.
    std::vector<std::string> tail;
    if (options.firmwareGiven) tail.insert(tail.end(), {"--firmware", options.firmware});
    if (!options.lang.empty()) tail.insert(tail.end(), {"--lang", options.lang});
    if (!options.windowsVersion.empty()) tail.insert(tail.end(), {"--windows", options.windowsVersion});
    tail.insert(tail.end(), options.words.begin(), options.words.end());
    for (const PlayerSummary& p : found) {
      const PlayerNode node = NodeOf(p, desk, options.emulateGiven);
      descriptions.push_back(PlayerDescription(*app.Resource(), consoleTexts, &p, node));
      if (node.device.empty()) {
        name(found, stderr);
        return result(kExitNoSinglePlayer, ST_ERR_NO_DEVICE, say(IDS_CONSOLE_NO_NODE));
      }
      AllPlayersChild child{p.serial, node.device, node.usb, {}};
      if (options.emulateGiven) child.arguments = {"--emulate", node.device};
      child.arguments.insert(child.arguments.end(), {"--player", node.device, "--yes", "--json"});
      child.arguments.insert(child.arguments.end(), tail.begin(), tail.end());
      children.push_back(std::move(child));
    }
    auto show = [&](std::FILE* out) {
      for (const std::wstring& d : descriptions) {
        if (output.json)
          JsonEvent("message", {{"kind", JsonString("player")}, {"text", JsonString(Narrow(d))}});
        else
          std::fprintf(out, "%s\n", Narrow(d).c_str());
      }
      Interruption::Check(out);
    };
    if (confirmation == Confirmation::kRefuse) {
      std::wstring text;
      app.Resource()->LoadText(IDS_CONFIRM_NEEDS_YES, text, false);
      show(stderr);
      return result(kExitRefused, ST_OK, Narrow(text));
    }
    if (ask) {
      if (!Confirmed(*app.Resource(), descriptions)) {
        std::wstring text;
        app.Resource()->LoadText(IDS_NOTHING_DONE, text, false);
        std::printf("%s\n", Narrow(text).c_str());
        if (app.Logger() != nullptr) app.Logger()->Write(text);
        return kExitRefused;
      }
      // The answer holds for the players named, not for one plugged in
      // meanwhile.
      const std::vector<PlayerSummary> now = survey();
      bool same = now.size() == found.size();
      for (std::size_t i = 0; same && i < now.size(); ++i) same = SamePlayer(now[i], found[i]);
      if (!same) return result(kExitRefused, ST_OK, say(IDS_CONSOLE_PLAYERS_CHANGED));
    } else {
      show(stdout);
    }
    allPlayers = std::move(children);
    allPlayersOutput = {output.json, output.quiet, !output.json && plat::os::IsTerminal(plat::os::Stream::kOutput), AllTexts(consoleTexts)};
    // Emulated players cannot be connected later: only real ones join.
    if (options.waitGiven && !options.emulateGiven)
      allPlayersJoin = {true, runStarted + std::chrono::seconds(options.waitSeconds), tail};
    return kRunAllPlayers;
  }
  // --player: the one player to restore among those connected; the others
  // are taken out of the program's sight before anything is sent to any
  // player, so that nothing reaches them. A --player that names none, or
  // more than one, is refused before anything is written.
  if (options.playerGiven) {
    std::vector<PlayerNode> nodes;
    for (const PlayerSummary& p : found) nodes.push_back(NodeOf(p, desk, options.emulateGiven));
    const std::vector<std::size_t> named = NamedPlayers(options.player, found, nodes);
    if (named.size() != 1) {
      name(found, stderr);
      plat::SetDeviceChangeSink(nullptr);
      const std::uint32_t id = named.empty()                 ? IDS_CONSOLE_PLAYER_NONE_NAMED
                               : options.player == "recovery" ? IDS_CONSOLE_PLAYER_SEVERAL_RECOVERY
                                                              : IDS_CONSOLE_PLAYER_SEVERAL_NAMED;
      const auto count = static_cast<std::int64_t>(named.empty() ? found.size() : named.size());
      return result(kExitNoSinglePlayer, ST_ERR_NO_DEVICE, say(id, {ConsoleTexts::Arg(options.player), count}));
    }
    const PlayerSummary chosen = found[named[0]];
    bool alone = found.size() == 1;
    if (options.emulateGiven && !alone) {
      const int index = EmulatedIndex(chosen, desk);
      if (index >= 0) {
        desk.UnplugAllBut(static_cast<std::size_t>(index));
        alone = true;
      }
    } else if (!options.emulateGiven) {
      // On the real machine: by its USB port, which it keeps when it
      // restarts from recovery mode as a disk; alone too, so that a player
      // connected meanwhile (one joining --all --wait) stays out of sight.
      const std::string port = nodes[named[0]].usb;
      if (!port.empty()) {
        plat::HostMachine::Instance().KeepOnlyUsbPort(port);
        alone = true;
      }
    }
    // What is left in sight must be that player alone: else nothing is
    // written (the others are named, as without --player). The look names
    // what it already knows of the player: its letter, serial number and
    // INQUIRY are asked again, not the whole survey (the session reads the
    // player's identity once more before it writes, and checks the serial
    // number again once the player is opened).
    if (alone) {
      session.ForgetPlayersSeen();
      const PlayerRecheck recheck = RecheckPlayer(*app.Updater(), chosen);
      players = recheck.inSight;
      if (recheck.same) {
        found = {recheck.player};
      } else {
        alone = false;
        found = survey();
      }
    }
    if (!alone) {
      name(found, stderr);
      plat::SetDeviceChangeSink(nullptr);
      return result(kExitNoSinglePlayer, ST_ERR_NO_DEVICE,
                    say(IDS_CONSOLE_PLAYER_NOT_APART, {ConsoleTexts::Arg(options.player)}));
    }
  }
  // Test firmware is never sent to a real player, not even a boot image to
  // one in recovery mode: refused before anything reaches the player.
  if (app.TestFirmwareRefused(options.emulateGiven)) {
    std::wstring text;
    app.Resource()->LoadText(IDS_FIRMWARE_TEST_REFUSED, text, false);
    plat::SetDeviceChangeSink(nullptr);
    return result(kExitRefused, ST_OK, Narrow(text));
  }
  // A restore writes only to the player it named. With more than one player
  // connected, at once or one after the other (a player in recovery mode
  // among them, before or after its restart), nothing is written: each is
  // named, so that the user can connect only the one to restore.
  std::uint32_t mostSeen = std::max<std::uint32_t>(players, static_cast<std::uint32_t>(found.size()));
  auto several = [&](std::vector<PlayerSummary> now) {
    if (now.size() < 2) now = survey();
    name(now, stderr);
    Interruption::PlayerDone();
    plat::SetDeviceChangeSink(nullptr);
    return result(kExitNoSinglePlayer, ST_ERR_NO_DEVICE, say(IDS_CONSOLE_SEVERAL_PLAYERS, {std::int64_t{mostSeen}}));
  };
  if (mostSeen >= 2) return several(found);
  const std::string noPlayerText = say(IDS_CONSOLE_NO_SINGLE_PLAYER);
  // The only player is in recovery mode: it is sent its firmware (which
  // changes no flash) and restarts as a disk; on a real bus the disk arrives
  // after a few seconds, which is waited for, within a bound. The player
  // that comes back is the one named and confirmed below.
  if (found.size() == 1 && found[0].recovery) {
    startSession();
    WaitForRecoveredPlayer(session, view, kArrivalWaitMs, kArrivalPollMs);
    mostSeen = std::max(mostSeen, session.MostPlayersSeen());
    if (mostSeen >= 2) return several({});
    if (session.RecoveryFailure() != ST_OK) {
      // Its error was reported; the step that failed, then the error once more
      // as the result.
      plat::SetDeviceChangeSink(nullptr);
      std::wstring step, message, details;
      app.Resource()->LoadText(IDS_RESTORE_FAILED_AT, step, false);
      app.GetErrorText(session.RecoveryFailure(), message, details, false);
      std::string text = Narrow(SafeFormat(step, {view.RecoveryStepText()})) + "\n" + Narrow(message);
      if (!details.empty()) text += "\n  " + Narrow(details);
      return result(kExitFailed, session.RecoveryFailure(), text);
    }
    if (session.RightsRefused()) {
      plat::SetDeviceChangeSink(nullptr);
      return result(kExitRefused, ST_ERR_NOT_ADMIN, refusedText);
    }
    found = survey();
    mostSeen = std::max(mostSeen, static_cast<std::uint32_t>(found.size()));
    if (mostSeen >= 2) return several(found);
    if (!session.RecoveryFirmwareSent() || found.size() != 1 || found[0].recovery) {
      plat::SetDeviceChangeSink(nullptr);
      return result(kExitFailed, ST_ERR_RECOVERY_NOT_FOUND, say(IDS_CONSOLE_RECOVERY_NOT_BACK));
    }
  }
  if (found.size() != 1) {
    plat::SetDeviceChangeSink(nullptr);
    return result(kExitNoSinglePlayer, ST_ERR_NO_DEVICE, noPlayerText);
  }
  const PlayerSummary named = found[0];
  const std::wstring description =
      PlayerDescription(*app.Resource(), consoleTexts, &named, NodeOf(named, desk, options.emulateGiven));
  if (confirmation == Confirmation::kRefuse) {
    std::wstring text;
    app.Resource()->LoadText(IDS_CONFIRM_NEEDS_YES, text, false);
    // The player it would have restored, then why it did not.
    if (output.json)
      JsonEvent("message", {{"kind", JsonString("player")}, {"text", JsonString(Narrow(description))}});
    else
      std::fprintf(stderr, "%s\n", Narrow(description).c_str());
    plat::SetDeviceChangeSink(nullptr);
    return result(kExitRefused, ST_OK, Narrow(text));
  }
  if (ask && !Confirmed(*app.Resource(), {description})) {
    std::wstring text;
    app.Resource()->LoadText(IDS_NOTHING_DONE, text, false);
    std::printf("%s\n", Narrow(text).c_str());
    if (app.Logger() != nullptr) app.Logger()->Write(text);
    plat::SetDeviceChangeSink(nullptr);
    return kExitRefused;
  }
  if (!ask) {
    // Going ahead without a question: the player is named before anything
    // is written to it.
    if (output.json)
      JsonEvent("message", {{"kind", JsonString("player")}, {"text", JsonString(Narrow(description))}});
    else
      std::printf("%s\n", Narrow(description).c_str());
    Interruption::Check(stdout);
  }
  // The answer holds for the player named: one plugged in its place, or
  // beside it, while the user was answering is not erased on that answer.
  if (ask) {
    const std::vector<PlayerSummary> now = survey();
    mostSeen = std::max(mostSeen, static_cast<std::uint32_t>(now.size()));
    if (mostSeen >= 2) return several(now);
    if (now.size() != 1 || !SamePlayer(now[0], named)) {
      plat::SetDeviceChangeSink(nullptr);
      return result(kExitRefused, ST_OK, say(IDS_CONSOLE_PLAYER_CHANGED));
    }
  }
  // From here on the named player may be written to.
  std::wstring interrupted;
  if (app.Resource()->LoadText(kInterruptedText, interrupted, false) != ST_OK)
    interrupted = L"The restore was interrupted, so the player may be half-written. Restore it once more: a second "
                  L"restore mends it.";
  Interruption::PlayerMayBeWritten(interrupted);
  if (!session.RecoveryFirmwareSent()) startSession();
  view.PumpEvents();
  mostSeen = std::max(mostSeen, session.MostPlayersSeen());
  if (mostSeen >= 2) return several({});
  // The session found and read the player it would restore: it must be the
  // one named (the session checks it again once the player is opened).
  const std::string other = say(IDS_CONSOLE_OTHER_PLAYER);
  if (session.RestoreEnabled() && !named.serial.empty() &&
      CRestoreSession::TrimmedSerial(session.Identity().SerialNumberText()) != named.serial) {
    Interruption::PlayerDone();
    plat::SetDeviceChangeSink(nullptr);
    return result(kExitRefused, ST_OK, other);
  }
  if (!session.RestoreEnabled()) {
    Interruption::PlayerDone();
    plat::SetDeviceChangeSink(nullptr);
    // A player whose nodes this user may not open (the text said what to install).
    if (session.RightsRefused()) return result(kExitRefused, ST_ERR_NOT_ADMIN, refusedText);
    return result(kExitNoSinglePlayer, ST_ERR_NO_DEVICE, noPlayerText);
  }
  const StStatus code = session.OnRestore();
  Interruption::PlayerDone();
  view.Finish();
  plat::SetDeviceChangeSink(nullptr);
  if (session.OtherPlayerFound()) return result(kExitRefused, code, other);
  if (code == ST_OK) return result(kExitRestored, code, say(IDS_CONSOLE_RESTORED));
  // Restored, verified and ejected, and only its label not set.
  if (code == ST_ERR_VOLUME_LABEL && session.MediaRestored()) {
    std::wstring text;
    app.Resource()->LoadText(IDS_RESTORED_LABEL_FAILED, text, false);
    return result(kExitFailed, code, Narrow(text));
  }
  // Restored, and only its removal refused: the player is fine.
  if (code == ST_ERR_VOLUME_DISMOUNT && session.MediaRestored()) {
    std::wstring text;
    app.Resource()->LoadText(IDS_RESTORED_REMOVAL_FAILED, text, false);
    return result(kExitFailed, code, Narrow(text));
  }
  // Refused before anything was written: the identity check, the identity
  // file, the checks of the first phase (the player's drive opened, its
  // media read), the lock of its volume and the checks before the erase.
  const int exitStatus = session.PlayerWritten() ? kExitFailed : kExitRefused;
  // A code whose error report was shown already (the first phase, the
  // identity file) is not shown twice.
  std::string text = exitStatus == kExitRefused ? refusedText : say(IDS_CONSOLE_FAILED);
  if (code != CRestoreSession::kIdentityRefused && code != view.reported) {
    std::wstring message, details;
    app.GetErrorText(code, message, details, false);
    text = Narrow(message) + (details.empty() ? "" : "\n  " + Narrow(details));
    if (exitStatus == kExitRefused) text += "\n" + refusedText;
  }
  // The step that failed, by name: the read-back of a firmware drive comes
  // after the message that every drive has been written.
  const std::uint8_t unverified = app.Updater()->VerifyFailedDrive();
  if (exitStatus == kExitFailed && unverified != 0) view.lastStep = view.VerifyStepText(unverified);
  if (exitStatus == kExitFailed && !view.lastStep.empty()) {
    std::wstring step;
    app.Resource()->LoadText(IDS_RESTORE_FAILED_AT, step, false);
    text = Narrow(SafeFormat(step, {view.lastStep})) + "\n" + text;
  }
  return result(exitStatus, code, text);
}

int main(int argc, char** argv) {
  // First of all, so that a signal at any moment ends the run as an
  // interrupted one.
  Interruption::Watch();
  plat::os::PrepareConsole();
  std::vector<std::string> arguments = plat::os::ProgramArguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  int status = Run(arguments);
  if (status == kRunAllPlayers) {
    std::string folder;
    plat::GetPrivateTempFolder(&folder);
    const std::string program = plat::os::ExecutablePath();
    status = AllPlayersRun::Run(program, allPlayers, folder, allPlayersOutput, allPlayersJoin);
  }
  return Interruption::Finish(status);
}
