/*
 * Lets a second start of the program raise the first one's window over a local stream socket, with
 * one byte sent each way. Listen binds the socket and starts a timer whose ticks call
 * AnswerRequests, so requests are served from the event loop without a thread. AskToBringForward
 * connects, sends the request byte and reports success only when the answer byte comes back in
 * time.
 */
#include "app/window/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <wx/toplevel.h>

#include <cstring>

#include "platform/files.h"

namespace {
constexpr char kRequest = 'F';
constexpr char kAnswer = 'K';

// Refuses an empty path, which is how SocketPath reports failure, and one that would fill
// sun_path, since a zero byte must remain after the copied name.
bool Address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}
}  // namespace

std::string InstanceChannel::SocketPath(const std::string& folder) {
  std::string base = folder;
  if (base.empty() && plat::GetPrivateTempFolder(&base) != plat::ERROR_SUCCESS) return "";
  return base + "/" + kSocketName;
}

InstanceChannel::~InstanceChannel() {
  timer_.Stop();
  // After a failed Listen listening_ is -1, so a socket file this object did not bind is left in
  // place.
  if (listening_ >= 0) {
    ::close(listening_);
    ::unlink(path_.c_str());
  }
}

bool InstanceChannel::Listen(wxTopLevelWindow* window, const std::string& folder) {
  sockaddr_un address;
  path_ = SocketPath(folder);
  if (!Address(path_, address)) return false;
  // Only the holder of the single-instance lock gets here: a socket left by
  // an instance that died is stale.
  ::unlink(path_.c_str());
  listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listening_ < 0) return false;
  if (::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening_, 4) != 0) {
    ::close(listening_);
    listening_ = -1;
    return false;
  }
  window_ = window;
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AnswerRequests(); });
  timer_.Start(kPollMs);
  return true;
}

void InstanceChannel::AnswerRequests() {
  if (listening_ < 0) return;
  for (;;) {
    // The listening socket is non-blocking, so an empty queue makes accept4 fail and ends the
    // loop. The accepted one blocks, hence the poll before the read: a silent client holds the
    // loop for about kAnswerWaitMs, not forever.
    const int peer = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    pollfd wait{peer, POLLIN, 0};
    char request = 0;
    if (::poll(&wait, 1, kAnswerWaitMs) == 1 && ::read(peer, &request, 1) == 1 && request == kRequest &&
        window_ != nullptr) {
      if (window_->IsIconized()) window_->Iconize(false);
      window_->Show();
      window_->Raise();
      const ssize_t sent = ::send(peer, &kAnswer, 1, MSG_NOSIGNAL);
      (void)sent;  // a second instance that left does not need the answer
    }
    ::close(peer);
  }
}

bool InstanceChannel::AskToBringForward(const std::string& folder) {
  sockaddr_un address;
  if (!Address(SocketPath(folder), address)) return false;
  const int channel = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (channel < 0) return false;
  bool forward = false;
  // The kernel queues the connection, so both calls can succeed before the first instance's next
  // tick; the wait is for its answer.
  if (::connect(channel, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(channel, &kRequest, 1, MSG_NOSIGNAL) == 1) {
    pollfd wait{channel, POLLIN, 0};
    char answer = 0;
    forward = ::poll(&wait, 1, kAnswerWaitMs) == 1 && ::read(channel, &answer, 1) == 1 && answer == kAnswer;
  }
  ::close(channel);
  return forward;
}
