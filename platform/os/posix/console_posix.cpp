// The console on a POSIX system: isatty, TIOCGWINSZ, write(2), and a
// watcher thread that takes the blocked signals with sigwait.
#include "platform/os/os_console.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace plat::os {

namespace {

// Maps the standard streams to descriptors for terminal checks and unbuffered writes, and turns
// signals into calls of a plain function. WatchInterruptions blocks the signals in the calling
// thread and leaves them to a detached thread, so the callback runs as ordinary code there and not
// inside a signal handler.
int Descriptor(Stream stream) {
  switch (stream) {
    case Stream::kInput: return STDIN_FILENO;
    case Stream::kOutput: return STDOUT_FILENO;
    case Stream::kError: return STDERR_FILENO;
  }
  return STDERR_FILENO;
}

}  // namespace

bool IsTerminal(Stream stream) { return ::isatty(Descriptor(stream)) != 0; }

std::size_t TerminalWidth() {
  winsize size{};
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool WriteDirect(Stream stream, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(Descriptor(stream), text.data() + done, text.size() - done);
    if (n <= 0 && errno != EINTR) return false;
    // write may take part of the text; the next turn goes on from there.
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return true;
}

void PrepareConsole() {}

int InterruptSignal() { return SIGINT; }
int BrokenPipeSignal() { return SIGPIPE; }

void WatchInterruptions(void (*onInterruption)(int signal)) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, signal);
  // Blocked before the watcher starts: a new thread inherits its creator's mask, while threads
  // already running keep their own and could still take a signal by its default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onInterruption] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) onInterruption(signal);
    }
  }).detach();
}

void EndProcess(int status) { ::_exit(status); }

void WaitForever() {
  for (;;) ::pause();
}

}  // namespace plat::os
