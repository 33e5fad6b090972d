#include "app/console/all_players_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/console/json_string.h"
#include "app/option_texts.h"
#include "app/safe_format.h"
#include "platform/text.h"
#include "platform/device_change.h"
#include "platform/os/os_console.h"
#include "platform/os/os_process.h"
#include "updater/player_survey.h"

namespace {

using Clock = std::chrono::steady_clock;

// The children started and not yet waited for, so that an interruption
// reaches each of them.
std::mutex& ChildrenLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: a signal may come at the exit
  return *lock;
}
struct LiveChild {
  std::shared_ptr<plat::os::ChildProcess> process;  // kept alive while the interruption uses it
  std::string base;
};
std::vector<LiveChild>& LiveChildren() {
  static auto* children = new std::vector<LiveChild>;
  return *children;
}
bool interrupted = false;  // under ChildrenLock: no child is started any more

// A child's private folder is deleted by the run's own thread when the child
// has ended, or by the interruption; both may come at once, and two
// deletions of one tree side by side can each stop at an entry the other
// took, leaving the folder behind. One at a time, each finishes what it
// finds.
void RemoveChildFolder(const std::string& base) {
  static std::mutex* lock = new std::mutex;  // never destroyed: a signal may come at the exit
  std::lock_guard<std::mutex> hold(*lock);
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

std::string NumberField(const std::string& line, const std::string& key) {
  const std::string mark = "\"" + key + "\":";
  const std::size_t at = line.find(mark);
  if (at == std::string::npos) return "";
  std::size_t end = at + mark.size();
  if (end < line.size() && line[end] == '-') ++end;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  return line.substr(at + mark.size(), end - at - mark.size());
}

// A text of the run's (UTF-8) with its directives filled.
std::string Said(const std::string& format, const std::vector<FormatArg>& args) {
  return plat::WideToUtf8(SafeFormat(plat::Utf8ToWide(format), args));
}
FormatArg Arg(const std::string& text) { return plat::Utf8ToWide(text); }

// The text with blanks after it (or before it: right) to width columns.
std::string Padded(const std::string& text, std::size_t width, bool right = false) {
  const std::size_t columns = TerminalColumns(text);
  const std::string blanks(columns < width ? width - columns : 0, ' ');
  return right ? blanks + text : text + blanks;
}

std::uint64_t Number(const std::string& text) {
  return text.empty() || text[0] == '-' ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

struct Child {
  AllPlayersChild plan;
  std::string base;  // its private folder's parent, made for it
  std::shared_ptr<plat::os::ChildProcess> process;  // empty: not started, or reaped
  std::string pending;
  Clock::time_point started{}, ended{};
  bool resultSeen = false;
  int exit = -1;           // its result event's exit status
  int status = -1;         // its process's exit status (-1: killed by a signal)
  std::string resultText;  // its result's text
  std::string lastError;   // the text of its last error event
  std::uint64_t written = 0, read = 0;  // by its result event
  int shownPercent = -1;
  std::string step;  // on a terminal: what its line says last
};

// On a terminal: every player's line, redrawn in place. Each line is cut to
// the terminal's width (by bytes, which never take fewer columns than they
// count), so that the cursor goes back up exactly as many lines.
class Board {
 public:
  void Draw(const std::vector<Child>& children) {
    const std::size_t columns = plat::os::TerminalWidth();
    const std::size_t width = columns > 1 ? columns - 1 : 79;
    // Back over the lines drawn last (a player that joined adds one below).
    if (drawn_ > 0) std::printf("\033[%zuA", drawn_);
    for (const Child& c : children) {
      std::string line = (c.plan.node.empty() ? c.plan.serial : c.plan.node) + ": ";
      if (c.shownPercent >= 0) line += std::to_string(c.shownPercent) + "% ";
      line += c.step;
      if (line.size() > width) {
        std::size_t cut = width;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // a whole character
        line.resize(cut);
      }
      std::printf("\r\033[K%s\n", line.c_str());
    }
    std::fflush(stdout);
    drawn_ = children.size();
  }

 private:
  std::size_t drawn_ = 0;
};

// The share of its restore a child's progress event shows: the percentage
// of its bytes, as its own bar has it (never back, 100 only at the end).
int ProgressPercent(const std::string& line) {
  return static_cast<int>(std::min<std::uint64_t>(Number(NumberField(line, "percent")), 100));
}

std::string Name(const Child& c) { return c.plan.node.empty() ? c.plan.serial : c.plan.node; }

void Relay(Child& c, const std::string& line, const AllPlayersOutput& output, Board& board,
           const std::vector<Child>& all) {
  const std::string event = AllPlayersRun::Field(line, "event");
  if (event == "error") c.lastError = AllPlayersRun::Field(line, "text");
  if (event == "result") {
    c.resultSeen = true;
    c.exit = static_cast<int>(std::strtol(NumberField(line, "exit").c_str(), nullptr, 10));
    c.resultText = AllPlayersRun::Field(line, "text");
    c.written = Number(NumberField(line, "written"));
    c.read = Number(NumberField(line, "read"));
  }
  if (output.json) {
    std::printf("%s\n", AllPlayersRun::WithPlayer(line, c.plan.serial, c.plan.node).c_str());
    std::fflush(stdout);
    return;
  }
  if (output.terminal && !output.quiet) {
    if (event == "message" || event == "error" || event == "warning") {
      const std::string text = AllPlayersRun::Field(line, "text");
      c.step = event == "message" ? text : Said(event == "error" ? output.texts.error : output.texts.warning, {Arg(text)});
    }
    else if (event == "progress") {
      c.shownPercent = ProgressPercent(line);
    } else if (event == "result")
      c.step = c.exit == 0 ? c.resultText : Said(output.texts.lineFailed, {Arg(c.resultText)});
    else
      return;
    for (char& ch : c.step)
      if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    board.Draw(all);
    return;
  }
  const std::string prefix = Name(c) + ": ";
  if (event == "error" || event == "warning") {
    const std::string text = Said(event == "error" ? output.texts.error : output.texts.warning,
                                  {Arg(AllPlayersRun::Field(line, "text"))});
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), text.c_str());
    return;
  }
  if (output.quiet) return;
  if (event == "message") {
    std::printf("%s%s\n", prefix.c_str(), AllPlayersRun::Field(line, "text").c_str());
  } else if (event == "progress") {
    // A line each tenth of the way: the players' lines stay readable together.
    const int percent = ProgressPercent(line) / 10 * 10;
    if (percent == c.shownPercent) return;
    c.shownPercent = percent;
    std::printf("%s%d%%\n", prefix.c_str(), percent);
  } else if (event == "result" && c.exit == 0) {
    std::printf("%s%s\n", prefix.c_str(), c.resultText.c_str());
  }
  std::fflush(stdout);
}

// The environment of a child: the parent's, with its own private folder,
// and the USB ports it leaves alone (a look for players joining the run).
std::vector<plat::os::EnvironmentChange> ChildEnvironment(const std::string& base, const std::string& leftOut) {
  std::vector<plat::os::EnvironmentChange> env = plat::os::PrivateFolderEnvironment(base);
  env.push_back({AllPlayersRun::kLeaveOutVariable, leftOut.empty() ? std::nullopt : std::optional<std::string>(leftOut)});
  return env;
}

// why: the system's words when the child could not be started.
bool Start(Child& c, const std::string& program, const std::string& privateFolder, std::string* why,
           const std::string& leftOut = "") {
  c.base = plat::os::MakeUniqueFolder(privateFolder, "all-", why);
  if (c.base.empty()) return false;
  auto process = std::make_shared<plat::os::ChildProcess>();
  std::lock_guard<std::mutex> hold(ChildrenLock());
  if (interrupted) {
    *why = "interrupted";
  } else {
    c.started = Clock::now();
    if (process->Start(program, c.plan.arguments, ChildEnvironment(c.base, leftOut), why)) {
      c.process = process;
      LiveChildren().push_back({process, c.base});
      return true;
    }
  }
  RemoveChildFolder(c.base);
  return false;
}

void Reap(Child& c) {
  c.status = c.process->Wait();
  c.ended = Clock::now();
  {
    std::lock_guard<std::mutex> hold(ChildrenLock());
    std::erase_if(LiveChildren(), [&c](const LiveChild& l) { return l.process == c.process; });
  }
  RemoveChildFolder(c.base);
}

std::string Duration(Clock::duration d) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

// Why a child did not restore its player: its last error, else its result.
std::string FailureText(const Child& c, const AllPlayersTexts& texts) {
  if (!c.resultSeen) return c.status < 0 ? texts.killed : Said(texts.noResult, {std::int64_t{c.status}});
  std::string text = !c.lastError.empty() ? c.lastError : c.resultText;
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  return text;
}

}  // namespace

std::string AllPlayersRun::Field(const std::string& line, const std::string& key) {
  const std::string mark = "\"" + key + "\":\"";
  const std::size_t at = line.find(mark);
  if (at == std::string::npos) return "";
  std::string text;
  for (std::size_t i = at + mark.size(); i < line.size(); ++i) {
    const char ch = line[i];
    if (ch == '"') return text;
    if (ch != '\\' || i + 1 >= line.size()) {
      text += ch;
      continue;
    }
    const char next = line[++i];
    if (next == 'n') text += '\n';
    else if (next == 't') text += '\t';
    else if (next == 'r') text += '\r';
    else if (next == 'u' && i + 4 < line.size()) {
      text += static_cast<char>(std::strtol(line.substr(i + 1, 4).c_str(), nullptr, 16));
      i += 4;
    } else text += next;
  }
  return text;
}

std::string AllPlayersRun::WithPlayer(const std::string& line, const std::string& serial, const std::string& node) {
  const std::string mark = "{\"event\":\"";
  if (line.rfind(mark, 0) != 0) return line;
  const std::size_t end = line.find('"', mark.size());
  if (end == std::string::npos) return line;
  const std::string fields = ",\"serial\":" + (serial.empty() ? std::string("null") : JsonString(serial)) +
                             ",\"node\":" + (node.empty() ? std::string("null") : JsonString(node));
  return line.substr(0, end + 1) + fields + line.substr(end + 1);
}

void AllPlayersRun::Interrupt(int signal) {
  std::vector<LiveChild> children;
  {
    std::lock_guard<std::mutex> hold(ChildrenLock());
    interrupted = true;
    children = LiveChildren();
  }
  for (const LiveChild& c : children) c.process->Interrupt(signal);
  // Each child deletes its own unpack folders on its way out; its private
  // folder's parent is this run's to delete.
  for (const LiveChild& c : children) {
    c.process->Wait();
    RemoveChildFolder(c.base);
  }
}

std::vector<ListedPlayer> AllPlayersRun::Listed(const std::string& output) {
  std::vector<ListedPlayer> listed;
  std::size_t from = 0;
  while (from < output.size()) {
    std::size_t to = output.find('\n', from);
    if (to == std::string::npos) to = output.size();
    const std::string line = output.substr(from, to - from);
    from = to + 1;
    if (Field(line, "event") != "player") continue;
    listed.push_back({Field(line, "mode"), Field(line, "serial"), Field(line, "device"), Field(line, "usb")});
  }
  return listed;
}

std::vector<ListedPlayer> AllPlayersRun::Joiners(const std::vector<ListedPlayer>& listed,
                                                 const std::vector<AllPlayersChild>& inRun) {
  // By the port where both know one: a player keeps its port when it
  // restarts (from recovery mode, after its chip reset) under another node,
  // and another player may get the node of one that has left.
  auto same = [](const std::string& usbA, const std::string& nodeA, const std::string& usbB, const std::string& nodeB) {
    return !usbA.empty() && !usbB.empty() ? usbA == usbB : nodeA == nodeB;
  };
  std::vector<ListedPlayer> joiners;
  for (const ListedPlayer& p : listed) {
    if (p.mode == "not a player" || p.device.empty()) continue;
    bool known = false;
    for (const AllPlayersChild& c : inRun) known = known || same(p.usb, p.device, c.usb, c.node);
    for (const ListedPlayer& j : joiners) known = known || same(p.usb, p.device, j.usb, j.device);
    if (!known) joiners.push_back(p);
  }
  return joiners;
}

std::set<std::string> AllPlayersRun::PortsLeftOut() {
  std::set<std::string> ports;
  const std::string text = plat::os::EnvironmentValue(kLeaveOutVariable);
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find(',', from);
    if (to == std::string::npos) to = text.size();
    if (to > from) ports.insert(text.substr(from, to - from));
    from = to + 1;
  }
  return ports;
}

namespace {

// With --all --wait: the thread that hears the machine's device changes
// until the time is up, and wakes the run for each.
class ChangeWatch {
 public:
  explicit ChangeWatch(Clock::time_point until) {
    thread_ = std::thread([this, until] {
      plat::ULONGLONG seen = plat::DeviceChangeCount();
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        if (!plat::WaitForDeviceChange(seen, static_cast<plat::DWORD>(left))) continue;
        seen = plat::DeviceChangeCount();
        wake_.Raise();
      }
    });
  }
  ~ChangeWatch() {
    if (thread_.joinable()) thread_.join();
  }
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  plat::os::WakeUp* Wake() { return &wake_; }
  // Whether a change came since the last call.
  bool Take() { return wake_.Take(); }

 private:
  plat::os::WakeUp wake_;
  std::thread thread_;
};

// Reads what a child wrote; false at its end (its output closed).
bool ReadSome(Child& c, std::string* into) {
  return c.process->Read(into) != plat::os::ChildProcess::Output::kEnded;
}

// A child whose output is still to be read.
bool Reading(const Child& c) { return c.process && !c.process->OutputEnded(); }

}  // namespace

int AllPlayersRun::Run(const std::string& program, const std::vector<AllPlayersChild>& children,
                       const std::string& privateFolder, const AllPlayersOutput& output, const AllPlayersJoin& join) {
  std::vector<Child> running(children.size());
  // The USB ports of the run's players but one: what a child leaves alone.
  auto portsBut = [&](const Child* except) {
    std::string ports;
    for (const Child& c : running)
      if (&c != except && !c.plan.usb.empty() && (except == nullptr || c.plan.usb != except->plan.usb))
        ports += (ports.empty() ? "" : ",") + c.plan.usb;
    return ports;
  };
  // Each child leaves the other players of the run alone from its first
  // look on: nothing of its survey reaches a player another child restores.
  auto launch = [&](Child& c) {
    std::string why;
    if (!Start(c, program, privateFolder, &why, portsBut(&c))) {
      c.status = 127;
      c.lastError = Said(output.texts.notStarted, {Arg(why)});
      c.resultSeen = true;
      c.exit = 1;
    }
  };
  for (std::size_t i = 0; i < children.size(); ++i) running[i].plan = children[i];
  for (Child& c : running) launch(c);
  Board board;
  // Players that join: a look (--list --json) at each device change, one at
  // a time, and once more after it when changes came meanwhile.
  std::unique_ptr<ChangeWatch> watch;
  Child lister;
  lister.plan.arguments = {"--list", "--json"};
  bool lookAgain = false;
  std::string lastListError;
  auto joining = [&] { return join.enabled && Clock::now() < join.until; };
  auto look = [&] {
    lister.pending.clear();
    lister.lastError.clear();
    std::string why;
    if (!Start(lister, program, privateFolder, &why, portsBut(nullptr))) lister.process.reset();
  };
  auto looked = [&] {
    Reap(lister);
    lister.process.reset();
    const std::vector<ListedPlayer> joiners = Joiners(Listed(lister.pending), [&] {
      std::vector<AllPlayersChild> plans;
      for (const Child& c : running) plans.push_back(c.plan);
      return plans;
    }());
    if (lister.status != 0 && joiners.empty()) {
      // Said once: the next look may well fail the same way.
      std::string why;
      std::size_t from = 0;
      while (from < lister.pending.size()) {
        std::size_t to = lister.pending.find('\n', from);
        if (to == std::string::npos) to = lister.pending.size();
        const std::string line = lister.pending.substr(from, to - from);
        if (Field(line, "event") == "error") why = Field(line, "text");
        from = to + 1;
      }
      if (why.empty()) why = Said(output.texts.lookExit, {std::int64_t{lister.status}});
      if (why != lastListError) {
        lastListError = why;
        const std::string text = Said(output.texts.lookFailed, {Arg(why)});
        if (output.json)
          std::printf("{\"event\":\"warning\",\"text\":%s,\"details\":\"\"}\n", JsonString(text).c_str());
        else
          std::fprintf(stderr, "kivo-restore: %s\n", Said(output.texts.warning, {Arg(text)}).c_str());
      }
    }
    for (const ListedPlayer& p : joiners) {
      Child c;
      c.plan = {p.serial, p.device, p.usb, {"--player", p.device, "--yes", "--json"}};
      c.plan.arguments.insert(c.plan.arguments.end(), join.arguments.begin(), join.arguments.end());
      c.step = output.texts.joins;
      running.push_back(std::move(c));
      Child& joined = running.back();
      if (output.json)
        std::printf("{\"event\":\"joined\",\"serial\":%s,\"node\":%s,\"usb\":%s}\n",
                    p.serial.empty() ? "null" : JsonString(p.serial).c_str(), JsonString(p.device).c_str(),
                    p.usb.empty() ? "null" : JsonString(p.usb).c_str());
      else if (output.terminal && !output.quiet)
        board.Draw(running);
      else if (!output.quiet)
        std::printf("%s: %s\n", Name(joined).c_str(), joined.step.c_str());
      std::fflush(stdout);
      launch(joined);
    }
  };
  if (join.enabled) {
    watch = std::make_unique<ChangeWatch>(join.until);
    const long long left = std::chrono::duration_cast<std::chrono::seconds>(join.until - Clock::now()).count();
    if (output.json)
      std::printf("{\"event\":\"joining\",\"seconds\":%lld}\n", std::max(left, 0LL));
    else if (!output.quiet)
      std::printf("%s\n", Said(output.texts.joining, {std::int64_t{std::max(left, 0LL)}}).c_str());
    std::fflush(stdout);
    // What changed between the look at the players and this start.
    if (joining()) look();
  }
  // Every child's output as it comes; one that ends (or vanishes) is only
  // its own line.
  for (;;) {
    std::vector<plat::os::ChildProcess*> outputs;
    for (const Child& c : running)
      if (Reading(c)) outputs.push_back(c.process.get());
    if (Reading(lister)) outputs.push_back(lister.process.get());
    const bool waiting = joining();
    if (outputs.empty() && !waiting) break;
    // Until the time is up, at the latest: then no player joins any more.
    int timeout = -1;
    if (waiting)
      timeout = static_cast<int>(std::min<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(join.until - Clock::now()).count() + 1, 1 << 30));
    plat::os::WaitForOutput(outputs, waiting && watch ? watch->Wake() : nullptr, timeout);
    const std::size_t count = running.size();
    for (std::size_t i = 0; i < count; ++i) {
      Child& c = running[i];
      if (!Reading(c)) continue;
      const std::size_t before = c.pending.size();
      if (ReadSome(c, &c.pending)) {
        if (c.pending.size() == before) continue;
        std::size_t newline = 0;
        while ((newline = c.pending.find('\n')) != std::string::npos) {
          Relay(c, c.pending.substr(0, newline), output, board, running);
          c.pending.erase(0, newline + 1);
        }
        continue;
      }
      if (!c.pending.empty()) Relay(c, c.pending, output, board, running);
      c.pending.clear();
      Reap(c);
    }
    if (Reading(lister) && !ReadSome(lister, &lister.pending)) {
      looked();
      if (lookAgain && joining()) look();
      lookAgain = false;
    }
    if (waiting && watch && watch->Take() && joining()) {
      if (lister.process) lookAgain = true;
      else look();
    }
  }
  watch.reset();
  for (Child& c : running)
    if (c.process && c.ended == Clock::time_point{}) Reap(c);

  // The summary: each player, its result, the bytes moved and the time.
  int failed = 0;
  std::string players;
  const AllPlayersTexts& texts = output.texts;
  std::size_t width = TerminalColumns(texts.player), resultWidth = TerminalColumns(texts.result);
  for (const Child& c : running) width = std::max(width, TerminalColumns(Name(c)));
  resultWidth = std::max({resultWidth, TerminalColumns(texts.restored), TerminalColumns(texts.failed)});
  const std::size_t bytesWidth = std::max<std::size_t>(10, TerminalColumns(texts.bytes));
  const std::size_t timeWidth = std::max<std::size_t>(6, TerminalColumns(texts.time));
  if (!output.json)
    std::printf("\n%s  %s  %s  %s\n", Padded(texts.player, width).c_str(), Padded(texts.result, resultWidth).c_str(),
                Padded(texts.bytes, bytesWidth, true).c_str(), Padded(texts.time, timeWidth, true).c_str());
  for (const Child& c : running) {
    const bool restored = c.resultSeen && c.exit == 0 && c.status == 0;
    if (!restored) ++failed;
    const std::string time = c.ended != Clock::time_point{} ? Duration(c.ended - c.started) : "-";
    if (output.json) {
      if (!players.empty()) players += ",";
      players += "{\"serial\":" + (c.plan.serial.empty() ? std::string("null") : JsonString(c.plan.serial)) +
                 ",\"node\":" + JsonString(c.plan.node) + ",\"restored\":" + (restored ? "true" : "false") +
                 ",\"exit\":" + std::to_string(c.resultSeen ? c.exit : c.status) + ",\"bytes\":" + std::to_string(c.written + c.read) +
                 ",\"text\":" + JsonString(restored ? c.resultText : FailureText(c, texts)) + "}";
      continue;
    }
    std::printf("%s  %s  %s  %s\n", Padded(Name(c), width).c_str(),
                Padded(restored ? texts.restored : texts.failed, resultWidth).c_str(),
                Padded(ByteCountText(c.written + c.read), bytesWidth, true).c_str(), Padded(time, timeWidth, true).c_str());
  }
  const int exitStatus = failed == 0 ? 0 : 1;
  const auto all = static_cast<std::int64_t>(running.size());
  const std::string text = failed == 0 ? Said(texts.everyRestored, {all})
                                       : Said(texts.someFailed, {std::int64_t{failed}, all});
  if (output.json) {
    std::printf("{\"event\":\"summary\",\"players\":[%s]}\n", players.c_str());
    // The run's bytes: every player's, as each child's own result counted them.
    std::uint64_t written = 0, read = 0;
    for (const Child& c : running) {
      written += c.written;
      read += c.read;
    }
    std::printf("{\"event\":\"result\",\"exit\":%d,\"status\":0,\"text\":%s,\"written\":%llu,\"read\":%llu}\n",
                exitStatus, JsonString(text).c_str(), static_cast<unsigned long long>(written),
                static_cast<unsigned long long>(read));
  } else {
    for (const Child& c : running) {
      if (c.resultSeen && c.exit == 0 && c.status == 0) continue;
      std::fprintf(stderr, "kivo-restore: %s\n", Said(texts.playerFailed, {Arg(Name(c)), Arg(FailureText(c, texts))}).c_str());
    }
    std::FILE* out = failed == 0 ? stdout : stderr;
    std::fprintf(out, "%s%s\n", failed == 0 ? "" : "kivo-restore: ", text.c_str());
  }
  std::fflush(stdout);
  return exitStatus;
}
