// Serving on a UNIX socket: bind, listen and poll, and the stop signals
// taken by a handler that only notes them.
#include "emulator/usb_serve.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "emulator/usb_face.h"

namespace emu::usb {

namespace {

// The handler's only store and the stop test of both loops in ServeOnSocket; volatile sig_atomic_t
// is the type a signal handler may portably write.
volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

}  // namespace

bool ServingAvailable() { return true; }

// The path's terminating zero needs room too: with Linux's 108-byte sun_path, 107 characters pass
// and 108 are refused.
std::string SocketPathProblem(const std::string& socketPath) {
  sockaddr_un address{};
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return "a socket path of 1 to 107 bytes";
  return "";
}

bool ServeOnSocket(const std::shared_ptr<EmulatedPlayer>& player, const std::string& socketPath,
                   const ServeEvents& events, std::string* why) {
  if (const std::string problem = SocketPathProblem(socketPath); !problem.empty()) {
    *why = problem;
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The extra byte is the terminating zero; the check above guarantees that it fits.
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // With SIGPIPE ignored, writing to a peer that has gone fails with an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(socketPath.c_str());
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    *why = "cannot listen on " + socketPath + ": " + std::strerror(errno);
    if (listener >= 0) ::close(listener);
    return false;
  }
  if (events.listening) events.listening();
  while (!stopRequested) {
    pollfd p{listener, POLLIN, 0};
    // A timeout (0) and an interruption by a signal (-1) both go back to the loop's test, so a
    // stop is noticed within about 200 ms even if it came just before the poll.
    if (::poll(&p, 1, 200) <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (events.connected) events.connected();
    {
      // The face owns fd and closes it at the end of this scope, before left is called and before
      // the next accept.
      UsbFace face(player, fd);
      face.log = events.log;
      while (!stopRequested && face.Poll(200)) {
      }
    }
    if (events.left) events.left();
  }
  ::close(listener);
  ::unlink(socketPath.c_str());
  return true;
}

}  // namespace emu::usb
