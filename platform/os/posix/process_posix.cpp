// Child processes on a POSIX system: fork and execve, a pipe for the
// standard output, waitpid.
#include "platform/os/os_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace plat::os {

struct ChildProcess::State {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output, non-blocking
  bool outputEnded = false;
  std::mutex lock;  // guards the two below: Wait may come from two threads
  bool ended = false;
  int status = 0;
};

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() {
  if (state_->out >= 0) ::close(state_->out);
}

namespace {

std::string VariableName(const char* entry) {
  const char* equals = std::strchr(entry, '=');
  return equals != nullptr ? std::string(entry, equals) : std::string(entry);
}

}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<EnvironmentChange>& environment, std::string* why) {
  // Everything the child needs is made before the fork: after it, the child
  // makes only async-signal-safe calls.
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string name = VariableName(*e);
    bool changed = false;
    for (const EnvironmentChange& c : environment) changed = changed || c.name == name;
    if (!changed) env.emplace_back(*e);
  }
  for (const EnvironmentChange& c : environment)
    if (c.value) env.push_back(c.name + "=" + *c.value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The second pipe tells a program that could not be run from one that
  // ran: it closes at the exec, or carries the exec's errno.
  int pipeFds[2], execFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    if (why != nullptr) *why = std::strerror(errno);
    return false;
  }
  if (::pipe2(execFds, O_CLOEXEC) != 0) {
    if (why != nullptr) *why = std::strerror(errno);
    for (int fd : pipeFds) ::close(fd);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(execFds[1], &error, sizeof error);
    ::_exit(127);
  }
  const int forkError = errno;
  ::close(pipeFds[1]);
  ::close(execFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(execFds[0]);
    if (why != nullptr) *why = std::strerror(forkError);
    return false;
  }
  int execError = 0;
  ssize_t got = 0;
  while ((got = ::read(execFds[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  ::close(execFds[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    ::close(pipeFds[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (why != nullptr) *why = std::strerror(execError);
    return false;
  }
  ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
  state_->pid = pid;
  state_->out = pipeFds[0];
  return true;
}

bool ChildProcess::Running() const {
  if (state_->pid <= 0) return false;
  std::lock_guard<std::mutex> hold(state_->lock);
  return !state_->ended;
}

std::int64_t ChildProcess::Id() const { return state_->pid > 0 ? state_->pid : 0; }

ChildProcess::Output ChildProcess::Read(std::string* into) {
  if (state_->out < 0) return Output::kEnded;
  char buffer[4096];
  const ssize_t n = ::read(state_->out, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Output::kNothing;
  if (n > 0) {
    into->append(buffer, static_cast<std::size_t>(n));
    return Output::kData;
  }
  ::close(state_->out);
  state_->out = -1;
  state_->outputEnded = true;
  return Output::kEnded;
}

bool ChildProcess::OutputEnded() const { return state_->outputEnded; }

int ChildProcess::Wait() {
  if (state_->pid <= 0) return 0;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->ended) return state_->status;
  }
  int wstatus = 0;
  pid_t got = 0;
  while ((got = ::waitpid(state_->pid, &wstatus, 0)) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> hold(state_->lock);
  // Another thread took its status (an interruption waiting for it): that
  // one records it.
  if (got != state_->pid) return state_->ended ? state_->status : -1;
  state_->ended = true;
  state_->status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return state_->status;
}

void ChildProcess::Interrupt(int signal) {
  if (state_->pid > 0) ::kill(state_->pid, signal);
}

void ChildProcess::Kill() { Interrupt(SIGKILL); }

struct WakeUp::State {
  int pipe[2] = {-1, -1};
};

WakeUp::WakeUp() : state_(std::make_unique<State>()) {
  if (::pipe2(state_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) state_->pipe[0] = state_->pipe[1] = -1;
}

WakeUp::~WakeUp() {
  for (int fd : state_->pipe)
    if (fd >= 0) ::close(fd);
}

void WakeUp::Raise() {
  const char one = 'w';
  if (state_->pipe[1] < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(state_->pipe[1], &one, 1);  // full: a wake is pending anyway
}

bool WakeUp::Take() {
  char buffer[64];
  bool any = false;
  if (state_->pipe[0] < 0) return false;
  while (::read(state_->pipe[0], buffer, sizeof buffer) > 0) any = true;
  return any;
}

bool WaitForOutput(const std::vector<ChildProcess*>& children, WakeUp* wakeUp, int timeoutMs) {
  std::vector<pollfd> fds;
  for (const ChildProcess* c : children)
    if (c != nullptr && c->state_->out >= 0) fds.push_back({c->state_->out, POLLIN, 0});
  if (wakeUp != nullptr && wakeUp->state_->pipe[0] >= 0) fds.push_back({wakeUp->state_->pipe[0], POLLIN, 0});
  // Nothing to wait for: the bound, if there is one, is waited out all the same.
  if (fds.empty() && timeoutMs < 0) return false;
  const int ready = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
  // A signal's interruption counts as a wake: the caller looks again.
  return ready > 0 || (ready < 0 && errno == EINTR);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return argc > 0 ? std::vector<std::string>(argv, argv + argc) : std::vector<std::string>{};
}

std::vector<EnvironmentChange> PrivateFolderEnvironment(const std::string& base) {
  // The private folder is made in $XDG_RUNTIME_DIR when that is the user's.
  return {{"XDG_RUNTIME_DIR", base}};
}

std::string EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

std::string MakeUniqueFolder(const std::string& parent, const std::string& prefix, std::string* why) {
  std::string path = parent + "/" + prefix + "XXXXXX";
  if (::mkdtemp(path.data()) != nullptr) return path;
  if (why != nullptr) *why = std::strerror(errno);
  return "";
}

}  // namespace plat::os
