// The channel on Windows: a named pipe of one instance, served with
// overlapped calls so that answering never blocks the window beyond the
// bound given.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/os/os_channel.h"
#include "platform/os/windows/wide_text_windows.h"

namespace plat::os {

namespace {

// "\\.\pipe\kivo-<digest of the folder>-<name>": the folder is the user's
// private folder, so two users' programs (or a test's folder) never meet.
std::wstring PipeName(const std::string& folder, const std::string& name) {
  std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
  for (const char ch : folder) {
    digest ^= static_cast<unsigned char>(ch);
    digest *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  return wide_text::Wide("\\\\.\\pipe\\kivo-" + std::string(hex) + "-" + name);
}

// One byte read or written within waitMs.
bool Transfer(HANDLE pipe, bool write, char* byte, int waitMs) {
  OVERLAPPED o{};
  o.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (o.hEvent == nullptr) return false;
  BOOL done = write ? ::WriteFile(pipe, byte, 1, nullptr, &o) : ::ReadFile(pipe, byte, 1, nullptr, &o);
  DWORD n = 0;
  if (!done && ::GetLastError() == ERROR_IO_PENDING) {
    if (::WaitForSingleObject(o.hEvent, static_cast<DWORD>(waitMs)) != WAIT_OBJECT_0) {
      ::CancelIo(pipe);
      ::GetOverlappedResult(pipe, &o, &n, TRUE);
      ::CloseHandle(o.hEvent);
      return false;
    }
    done = TRUE;
  }
  const bool moved = done && ::GetOverlappedResult(pipe, &o, &n, FALSE) && n == 1;
  ::CloseHandle(o.hEvent);
  return moved;
}

}  // namespace

struct ChannelListener::State {
  HANDLE pipe = nullptr;
  HANDLE connected = nullptr;  // signalled when a caller has connected
  OVERLAPPED connecting{};

  // Waits for the next caller without blocking.
  void AwaitCaller() {
    ::ResetEvent(connected);
    connecting = OVERLAPPED{};
    connecting.hEvent = connected;
    if (::ConnectNamedPipe(pipe, &connecting)) return;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) ::SetEvent(connected);  // came before the call
  }
  ~State() {
    if (pipe != nullptr) {
      ::CancelIo(pipe);
      ::CloseHandle(pipe);
    }
    if (connected != nullptr) ::CloseHandle(connected);
  }
};

ChannelListener::ChannelListener() : state_(std::make_unique<State>()) {}

ChannelListener::~ChannelListener() = default;

bool ChannelListener::Listen(const std::string& folder, const std::string& name) {
  if (folder.empty() || state_->pipe != nullptr) return false;
  // The first instance only: a pipe of that name made by anyone else first
  // is never taken for ours. Windows removes a pipe with its last handle, so
  // no run that died leaves one behind.
  const HANDLE pipe = ::CreateNamedPipeW(PipeName(folder, name).c_str(),
                                         PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                         16, 16, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  state_->connected = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->connected == nullptr) {
    ::CloseHandle(pipe);
    return false;
  }
  state_->pipe = pipe;
  state_->AwaitCaller();
  return true;
}

bool ChannelListener::Listening() const { return state_->pipe != nullptr; }

void ChannelListener::AnswerWaiting(const std::function<char(char request)>& answer, int waitMs) {
  if (state_->pipe == nullptr) return;
  while (::WaitForSingleObject(state_->connected, 0) == WAIT_OBJECT_0) {
    char request = 0;
    if (Transfer(state_->pipe, false, &request, waitMs)) {
      char reply = answer(request);
      // The caller reads the answer, then closes its end: once it has (or
      // the bound has passed), the pipe is free for the next one.
      if (reply != 0 && Transfer(state_->pipe, true, &reply, waitMs)) {
        char more = 0;
        Transfer(state_->pipe, false, &more, waitMs);
      }
    }
    ::DisconnectNamedPipe(state_->pipe);
    state_->AwaitCaller();
  }
}

char AskChannel(const std::string& folder, const std::string& name, char request, int waitMs) {
  if (folder.empty()) return 0;
  const std::wstring path = PipeName(folder, name);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 2 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    // Identification only: the listener may not act as this user.
    pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    // Busy answering another caller: wait for it, once.
    if (pipe == INVALID_HANDLE_VALUE &&
        (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeW(path.c_str(), static_cast<DWORD>(waitMs))))
      return 0;
  }
  if (pipe == INVALID_HANDLE_VALUE) return 0;
  char answer = 0;
  if (!Transfer(pipe, true, &request, waitMs) || !Transfer(pipe, false, &answer, waitMs)) answer = 0;
  ::CloseHandle(pipe);
  return answer;
}

}  // namespace plat::os
