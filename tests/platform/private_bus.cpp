/*
 * Starts a dbus-daemon as a child process for tests and hands out the address it prints. The
 * constructor finds the program, writes a configuration into a folder named after the process id,
 * spawns the daemon with its standard output on a pipe and reads up to the first newline. A step
 * that fails there leaves a reason in failure_ and address_ empty. The destructor relies on pid_
 * and folder_ alone, so it also cleans up after a start that stopped halfway.
 */
#include "platform/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace kivo_test {

namespace fs = std::filesystem;

namespace {

constexpr int kStartMilliseconds = 10000;
constexpr int kEndMilliseconds = 5000;

// True also means the child has been reaped, so its pid must not be signalled or waited for again.
// WNOHANG makes waitpid return 0 at once while the child still runs.
bool Ended(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::string PrivateBus::DaemonProgram() {
  std::vector<std::string> folders = {"/usr/bin", "/bin"};
  if (const char* path = std::getenv("PATH")) {
    std::istringstream parts(path);
    for (std::string folder; std::getline(parts, folder, ':');) {
      if (!folder.empty()) folders.push_back(folder);
    }
  }
  // The fixed folders come before those of PATH, so /usr/bin/dbus-daemon wins over one found
  // through PATH.
  for (const std::string& folder : folders) {
    const std::string program = folder + "/dbus-daemon";
    if (::access(program.c_str(), X_OK) == 0) return program;
  }
  return {};
}

PrivateBus::PrivateBus() {
  const std::string program = DaemonProgram();
  if (program.empty()) {
    failure_ = "no dbus-daemon on this machine";
    return;
  }
  // Short: a socket path has room for 107 bytes.
  folder_ = fs::temp_directory_path() / ("kivo-bus-" + std::to_string(::getpid()));
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  const fs::path config = folder_ / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:path="
                        << (folder_ / "bus").string()
                        << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    failure_ = "no pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 1 does not carry O_CLOEXEC, so the daemon keeps it while both original
  // pipe ends close on exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string configArgument = "--config-file=" + config.string();
  // With --nofork the spawned process stays the daemon itself, so pid_ is the one to signal and
  // wait for.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(configArgument.c_str()),
                             const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                             const_cast<char*>("--print-address"), nullptr};
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    // Keeps the destructor from signalling a process that was never started.
    pid_ = -1;
    ::close(out[0]);
    failure_ = "dbus-daemon did not start";
    return;
  }
  // Its first line is the address it listens on.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMilliseconds);
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd wait = {out[0], POLLIN, 0};
    if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) break;
    char chunk[256];
    const ssize_t got = ::read(out[0], chunk, sizeof chunk);
    // Zero is the end of the pipe: the parent's write end is closed, so a daemon that exits early
    // ends the wait before the deadline.
    if (got <= 0) break;
    line.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (line.find('\n') == std::string::npos) {
    // pid_ stays set here, so the destructor still ends a daemon that was merely too slow.
    failure_ = "dbus-daemon printed no address within the bound";
    return;
  }
  address_ = line.substr(0, line.find('\n'));
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    // Asked to end, waited for (bounded), then made to.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    ::kill(pid_, SIGTERM);
    if (process >= 0) {
      pollfd wait = {process, POLLIN, 0};
      ::poll(&wait, 1, kEndMilliseconds);
      ::close(process);
    }
    if (!Ended(pid_)) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  if (!folder_.empty()) {
    // The overload with an error code does not throw on a file system error, which a destructor
    // could not let out.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

}  // namespace kivo_test
