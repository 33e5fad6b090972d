#include "app/console/all_players_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "app/safe_format.h"
#include "platform/text.h"
#include "updater/player_survey.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The children started and not yet waited for, so that an interruption
// reaches each of them.
std::mutex& ChildrenLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: a signal may come at the exit
  return *lock;
}
struct LiveChild {
  pid_t pid;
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

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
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

// The columns a text takes on a terminal: one a character, two a wide East
// Asian one.
std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  for (const wchar_t ch : plat::Utf8ToWide(text)) {
    const bool wide = (ch >= 0x1100 && ch <= 0x115F) || (ch >= 0x2E80 && ch <= 0xA4CF) ||
                      (ch >= 0xAC00 && ch <= 0xD7A3) || (ch >= 0xF900 && ch <= 0xFAFF) ||
                      (ch >= 0xFF00 && ch <= 0xFF60);
    columns += wide ? 2 : 1;
  }
  return columns;
}

// The text with blanks after it (or before it: right) to width columns.
std::string Padded(const std::string& text, std::size_t width, bool right = false) {
  const std::size_t columns = Columns(text);
  const std::string blanks(columns < width ? width - columns : 0, ' ');
  return right ? blanks + text : text + blanks;
}

std::uint64_t Number(const std::string& text) {
  return text.empty() || text[0] == '-' ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

struct Child {
  const AllPlayersChild* plan = nullptr;
  std::string base;  // its private folder's parent, made for it
  pid_t pid = -1;
  int out = -1;  // its standard output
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
    winsize size{};
    const std::size_t width = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
    if (drawn_) std::printf("\033[%zuA", children.size());
    for (const Child& c : children) {
      std::string line = (c.plan->node.empty() ? c.plan->serial : c.plan->node) + ": ";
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
    drawn_ = true;
  }

 private:
  bool drawn_ = false;
};

// The share of its restore a child's progress event shows: the percentage
// of its bytes, as its own bar has it (never back, 100 only at the end).
int ProgressPercent(const std::string& line) {
  return static_cast<int>(std::min<std::uint64_t>(Number(NumberField(line, "percent")), 100));
}

std::string Name(const Child& c) { return c.plan->node.empty() ? c.plan->serial : c.plan->node; }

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
    std::printf("%s\n", AllPlayersRun::WithPlayer(line, c.plan->serial, c.plan->node).c_str());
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

// The environment of a child: the parent's, with its own private folder.
std::vector<std::string> ChildEnvironment(const std::string& base) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.emplace_back(*e);
  env.push_back("XDG_RUNTIME_DIR=" + base);
  return env;
}

bool Start(Child& c, const std::string& program, const std::string& privateFolder) {
  std::string templ = privateFolder + "/all-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return false;
  c.base = templ;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> args = {program};
  args.insert(args.end(), c.plan->arguments.begin(), c.plan->arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment(c.base);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::lock_guard<std::mutex> hold(ChildrenLock());
  if (interrupted) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return false;
  }
  c.started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until the exec.
    ::dup2(pipeFds[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return false;
  }
  c.pid = pid;
  c.out = pipeFds[0];
  LiveChildren().push_back({pid, c.base});
  return true;
}

void Reap(Child& c) {
  int wstatus = 0;
  while (::waitpid(c.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  c.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  c.ended = Clock::now();
  {
    std::lock_guard<std::mutex> hold(ChildrenLock());
    std::erase_if(LiveChildren(), [&c](const LiveChild& l) { return l.pid == c.pid; });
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
  const std::string fields = ",\"serial\":" + (serial.empty() ? std::string("null") : JsonText(serial)) +
                             ",\"node\":" + (node.empty() ? std::string("null") : JsonText(node));
  return line.substr(0, end + 1) + fields + line.substr(end + 1);
}

void AllPlayersRun::Interrupt(int signal) {
  std::vector<LiveChild> children;
  {
    std::lock_guard<std::mutex> hold(ChildrenLock());
    interrupted = true;
    children = LiveChildren();
  }
  for (const LiveChild& c : children) ::kill(c.pid, signal);
  // Each child deletes its own unpack folders on its way out; its private
  // folder's parent is this run's to delete.
  for (const LiveChild& c : children) {
    int wstatus = 0;
    while (::waitpid(c.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    RemoveChildFolder(c.base);
  }
}

int AllPlayersRun::Run(const std::string& program, const std::vector<AllPlayersChild>& children,
                       const std::string& privateFolder, const AllPlayersOutput& output) {
  std::vector<Child> running(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    running[i].plan = &children[i];
    if (!Start(running[i], program, privateFolder)) {
      running[i].status = 127;
      running[i].lastError = Said(output.texts.notStarted, {Arg(std::strerror(errno))});
      running[i].resultSeen = true;
      running[i].exit = 1;
    }
  }
  // Every child's output as it comes; one that ends (or vanishes) is only
  // its own line.
  Board board;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < running.size(); ++i) {
      if (running[i].out < 0) continue;
      fds.push_back({running[i].out, POLLIN, 0});
      which.push_back(i);
    }
    if (fds.empty()) break;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Child& c = running[which[k]];
      char buffer[4096];
      const ssize_t n = ::read(c.out, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        c.pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline = 0;
        while ((newline = c.pending.find('\n')) != std::string::npos) {
          Relay(c, c.pending.substr(0, newline), output, board, running);
          c.pending.erase(0, newline + 1);
        }
        continue;
      }
      if (!c.pending.empty()) Relay(c, c.pending, output, board, running);
      c.pending.clear();
      ::close(c.out);
      c.out = -1;
      Reap(c);
    }
  }
  for (Child& c : running)
    if (c.pid > 0 && c.ended == Clock::time_point{}) Reap(c);

  // The summary: each player, its result, the bytes moved and the time.
  int failed = 0;
  std::string players;
  const AllPlayersTexts& texts = output.texts;
  std::size_t width = Columns(texts.player), resultWidth = Columns(texts.result);
  for (const Child& c : running) width = std::max(width, Columns(Name(c)));
  resultWidth = std::max({resultWidth, Columns(texts.restored), Columns(texts.failed)});
  const std::size_t bytesWidth = std::max<std::size_t>(10, Columns(texts.bytes));
  const std::size_t timeWidth = std::max<std::size_t>(6, Columns(texts.time));
  if (!output.json)
    std::printf("\n%s  %s  %s  %s\n", Padded(texts.player, width).c_str(), Padded(texts.result, resultWidth).c_str(),
                Padded(texts.bytes, bytesWidth, true).c_str(), Padded(texts.time, timeWidth, true).c_str());
  for (const Child& c : running) {
    const bool restored = c.resultSeen && c.exit == 0 && c.status == 0;
    if (!restored) ++failed;
    const std::string time = c.ended != Clock::time_point{} ? Duration(c.ended - c.started) : "-";
    if (output.json) {
      if (!players.empty()) players += ",";
      players += "{\"serial\":" + (c.plan->serial.empty() ? std::string("null") : JsonText(c.plan->serial)) +
                 ",\"node\":" + JsonText(c.plan->node) + ",\"restored\":" + (restored ? "true" : "false") +
                 ",\"exit\":" + std::to_string(c.resultSeen ? c.exit : c.status) + ",\"bytes\":" + std::to_string(c.written + c.read) +
                 ",\"text\":" + JsonText(restored ? c.resultText : FailureText(c, texts)) + "}";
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
                exitStatus, JsonText(text).c_str(), static_cast<unsigned long long>(written),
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
