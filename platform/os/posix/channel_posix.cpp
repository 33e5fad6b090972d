// The channel on a POSIX system: a UNIX stream socket in the folder.
#include "platform/os/os_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace plat::os {

namespace {

// Carries one byte each way between two processes over a UNIX stream socket. Listen puts a socket
// file in place, AnswerWaiting goes through the queued connections, reads a request byte from each
// and sends back what the callback gives, and AskChannel is the asking end. The listening
// descriptor, -1 while there is none, is the state shared by the listener's methods: it decides
// whether AnswerWaiting does anything and whether the destructor removes the socket file. A zero
// byte stands for no answer on both ends.
bool Address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // sun_path is 108 bytes on Linux, so a path of 107 bytes still fits: the memset above leaves the
  // byte after it as the terminating zero.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

struct ChannelListener::State {
  int listening = -1;
  std::string path;
};

ChannelListener::ChannelListener() : state_(std::make_unique<State>()) {}

ChannelListener::~ChannelListener() {
  if (state_->listening >= 0) {
    ::close(state_->listening);
    ::unlink(state_->path.c_str());
  }
}

bool ChannelListener::Listen(const std::string& folder, const std::string& name) {
  sockaddr_un address;
  state_->path = folder + "/" + name;
  if (folder.empty() || !Address(state_->path, address)) return false;
  // Only the holder of the single-instance lock gets here: a socket left by
  // an instance that died is stale.
  ::unlink(state_->path.c_str());
  // Non-blocking, so that accept4 in AnswerWaiting fails at once when nobody is queued, which is
  // what ends its loop.
  state_->listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (state_->listening < 0) return false;
  if (::bind(state_->listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listening, 4) != 0) {
    ::close(state_->listening);
    // Back to -1, or the destructor would close the same number again, by then perhaps another
    // file's.
    state_->listening = -1;
    return false;
  }
  return true;
}

bool ChannelListener::Listening() const { return state_->listening >= 0; }

void ChannelListener::AnswerWaiting(const std::function<char(char request)>& answer, int waitMs) {
  if (state_->listening < 0) return;
  for (;;) {
    const int peer = ::accept4(state_->listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    pollfd wait{peer, POLLIN, 0};
    char request = 0;
    if (::poll(&wait, 1, waitMs) == 1 && ::read(peer, &request, 1) == 1) {
      const char reply = answer(request);
      if (reply != 0) {
        const ssize_t sent = ::send(peer, &reply, 1, MSG_NOSIGNAL);
        (void)sent;  // a second instance that left does not need the answer
      }
    }
    ::close(peer);
  }
}

char AskChannel(const std::string& folder, const std::string& name, char request, int waitMs) {
  sockaddr_un address;
  if (folder.empty() || !Address(folder + "/" + name, address)) return 0;
  const int channel = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (channel < 0) return 0;
  char answer = 0;
  if (::connect(channel, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(channel, &request, 1, MSG_NOSIGNAL) == 1) {
    pollfd wait{channel, POLLIN, 0};
    // A peer that closes without replying also makes poll report the socket; read then gives 0
    // bytes and the answer stays 0.
    if (::poll(&wait, 1, waitMs) != 1 || ::read(channel, &answer, 1) != 1) answer = 0;
  }
  ::close(channel);
  return answer;
}

}  // namespace plat::os
