// Child processes on Windows: CreateProcessW with a quoted command line and
// an environment block of its own, an anonymous pipe for the standard
// output, read by a thread per child (an anonymous pipe cannot be waited
// on), whose event the waits take.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <thread>

#include "platform/os/command_line_quote.h"
#include "platform/os/os_process.h"
#include "platform/os/windows/wide_text_windows.h"

namespace plat::os {

using wide_text::SystemErrorText;
using wide_text::Utf8;
using wide_text::Wide;

namespace {

// What the reader thread and the child's owner share: the thread may
// outlive the owner (a child destroyed while it still writes), so it holds
// its own reference.
struct Pipe {
  HANDLE out = nullptr;    // the read end; closed by the reader at the end
  HANDLE ready = nullptr;  // manual reset: output or its end is waiting
  std::mutex lock;
  std::string pending;
  bool ended = false;
  ~Pipe() {
    if (ready != nullptr) ::CloseHandle(ready);
  }
};

void ReadUntilEnd(const std::shared_ptr<Pipe>& pipe) {
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    const bool read = ::ReadFile(pipe->out, buffer, sizeof buffer, &n, nullptr) != 0;
    std::lock_guard<std::mutex> hold(pipe->lock);
    if (read && n > 0) pipe->pending.append(buffer, n);
    if (!read) pipe->ended = true;  // ERROR_BROKEN_PIPE: every writer closed it
    if (read && n == 0) continue;
    ::SetEvent(pipe->ready);
    if (pipe->ended) break;
  }
  ::CloseHandle(pipe->out);
  pipe->out = nullptr;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// A variable's name: up to its '=', past a leading one ("=C:=C:\\work").
std::wstring NameOf(const std::wstring& entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

// This process's environment with the changes, as the block CreateProcessW
// takes: each NAME=VALUE ended by a zero, the block by another, sorted by
// name without regard to case.
std::wstring EnvironmentBlock(const std::vector<EnvironmentChange>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = strings; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring entry(e);
      const std::wstring name = NameOf(entry);
      bool changed = false;
      for (const EnvironmentChange& c : changes) changed = changed || SameName(Wide(c.name), name);
      if (!changed) entries.push_back(entry);
    }
    ::FreeEnvironmentStringsW(strings);
  }
  for (const EnvironmentChange& c : changes)
    if (c.value) entries.push_back(Wide(c.name) + L"=" + Wide(*c.value));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring x = NameOf(a), y = NameOf(b);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                        [](wchar_t p, wchar_t q) { return std::towupper(p) < std::towupper(q); });
  });
  std::wstring block;
  for (const std::wstring& e : entries) block += e + L'\0';
  block += L'\0';
  return block;
}

// The inheritable handles of one start exist only until its CreateProcessW
// has returned, so that no other child inherits them (a pipe's write end
// held by another child would never end).
std::mutex& StartLock() {
  static std::mutex lock;
  return lock;
}

HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

HANDLE NullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE nul = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  return nul == INVALID_HANDLE_VALUE ? nullptr : nul;
}

void CloseAll(std::initializer_list<HANDLE> handles) {
  for (HANDLE h : handles)
    if (h != nullptr) ::CloseHandle(h);
}

// The longest command line CreateProcessW takes, in UTF-16 units.
constexpr std::size_t kLongestCommandLine = 32767;

}  // namespace

struct ChildProcess::State {
  HANDLE process = nullptr;
  HANDLE interruption = nullptr;  // the event its interruption watcher waits on
  DWORD pid = 0;
  std::shared_ptr<Pipe> pipe;
  bool outputEnded = false;
  std::atomic<bool> killed{false};
  std::mutex lock;  // guards the two below: Wait may come from two threads
  bool ended = false;
  int status = 0;
  ~State() {
    CloseAll({process, interruption});
  }
};

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<EnvironmentChange>& environment, std::string* why) {
  const std::wstring application = Wide(program);
  std::wstring commandLine = Wide(QuotedCommandLine(program, arguments));
  if (commandLine.size() >= kLongestCommandLine) {
    if (why != nullptr) *why = "its command line is longer than Windows takes (32767 characters)";
    return false;
  }
  std::wstring block = EnvironmentBlock(environment);
  auto pipe = std::make_shared<Pipe>();
  pipe->ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::lock_guard<std::mutex> hold(StartLock());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE write = nullptr;
  if (pipe->ready == nullptr || !::CreatePipe(&pipe->out, &write, &inherit, 0)) {
    if (why != nullptr) *why = SystemErrorText(::GetLastError());
    return false;
  }
  ::SetHandleInformation(pipe->out, HANDLE_FLAG_INHERIT, 0);
  const HANDLE input = NullDevice(GENERIC_READ);
  HANDLE error = Inheritable(::GetStdHandle(STD_ERROR_HANDLE));
  if (error == nullptr) error = NullDevice(GENERIC_WRITE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = write;
  startup.hStdError = error;
  PROCESS_INFORMATION info{};
  // Suspended until its interruption event exists, so that an interruption
  // never comes before the child could hear it.
  const bool started = ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, block.data(), nullptr, &startup,
                                        &info) != 0;
  const DWORD startError = ::GetLastError();
  CloseAll({write, input, error});
  if (!started) {
    ::CloseHandle(pipe->out);
    pipe->out = nullptr;
    if (why != nullptr) *why = SystemErrorText(startError);
    return false;
  }
  state_->interruption = ::CreateEventW(nullptr, TRUE, FALSE, wide_text::InterruptionEventName(info.dwProcessId).c_str());
  if (::ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
    const DWORD resumeError = ::GetLastError();
    ::TerminateProcess(info.hProcess, 127);
    CloseAll({info.hThread, info.hProcess, pipe->out, state_->interruption});
    pipe->out = nullptr;
    state_->interruption = nullptr;
    if (why != nullptr) *why = SystemErrorText(resumeError);
    return false;
  }
  ::CloseHandle(info.hThread);
  state_->process = info.hProcess;
  state_->pid = info.dwProcessId;
  state_->pipe = pipe;
  std::thread([pipe] { ReadUntilEnd(pipe); }).detach();
  return true;
}

bool ChildProcess::Running() const {
  if (state_->process == nullptr) return false;
  std::lock_guard<std::mutex> hold(state_->lock);
  return !state_->ended;
}

std::int64_t ChildProcess::Id() const { return state_->pid; }

ChildProcess::Output ChildProcess::Read(std::string* into) {
  Pipe* pipe = state_->pipe.get();
  if (pipe == nullptr || state_->outputEnded) return Output::kEnded;
  std::lock_guard<std::mutex> hold(pipe->lock);
  if (!pipe->pending.empty()) {
    into->append(pipe->pending);
    pipe->pending.clear();
    if (!pipe->ended) ::ResetEvent(pipe->ready);
    return Output::kData;
  }
  if (pipe->ended) {
    state_->outputEnded = true;
    return Output::kEnded;
  }
  ::ResetEvent(pipe->ready);
  return Output::kNothing;
}

bool ChildProcess::OutputEnded() const { return state_->outputEnded; }

int ChildProcess::Wait() {
  if (state_->process == nullptr) return 0;
  ::WaitForSingleObject(state_->process, INFINITE);
  DWORD code = 0;
  const bool known = ::GetExitCodeProcess(state_->process, &code) != 0;
  std::lock_guard<std::mutex> hold(state_->lock);
  if (!state_->ended) {
    state_->ended = true;
    state_->status = state_->killed.load() || !known ? -1 : static_cast<int>(code);
  }
  return state_->status;
}

void ChildProcess::Interrupt(int signal) {
  // Its interruption watcher ends it as an interrupted run (SIGINT's, as a
  // console's Ctrl-C would). Without an event it cannot be told: it is ended
  // from outside.
  if (state_->process == nullptr) return;
  if (state_->interruption != nullptr && ::SetEvent(state_->interruption)) return;
  state_->killed = true;
  ::TerminateProcess(state_->process, static_cast<UINT>(128 + signal));
}

void ChildProcess::Kill() {
  if (state_->process == nullptr) return;
  state_->killed = true;
  ::TerminateProcess(state_->process, 137);
}

struct WakeUp::State {
  HANDLE event = nullptr;
  ~State() {
    if (event != nullptr) ::CloseHandle(event);
  }
};

WakeUp::WakeUp() : state_(std::make_unique<State>()) { state_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

WakeUp::~WakeUp() = default;

void WakeUp::Raise() {
  if (state_->event != nullptr) ::SetEvent(state_->event);
}

bool WakeUp::Take() {
  if (state_->event == nullptr || ::WaitForSingleObject(state_->event, 0) != WAIT_OBJECT_0) return false;
  ::ResetEvent(state_->event);
  return true;
}

bool WaitForOutput(const std::vector<ChildProcess*>& children, WakeUp* wakeUp, int timeoutMs) {
  std::vector<HANDLE> handles;
  for (const ChildProcess* c : children)
    if (c != nullptr && c->state_->pipe && !c->state_->outputEnded) handles.push_back(c->state_->pipe->ready);
  if (wakeUp != nullptr && wakeUp->state_->event != nullptr) handles.push_back(wakeUp->state_->event);
  // Nothing to wait for: the bound, if there is one, is waited out all the same.
  if (handles.empty()) {
    if (timeoutMs >= 0) ::Sleep(static_cast<DWORD>(timeoutMs));
    return false;
  }
  const DWORD bound = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  if (handles.size() <= MAXIMUM_WAIT_OBJECTS) {
    const DWORD got = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, bound);
    return got < WAIT_OBJECT_0 + handles.size();
  }
  // More than one wait takes: each looked at in turn, a few times a
  // hundredth of a second.
  const ULONGLONG until = ::GetTickCount64() + bound;
  for (;;) {
    for (HANDLE h : handles)
      if (::WaitForSingleObject(h, 0) == WAIT_OBJECT_0) return true;
    if (timeoutMs >= 0 && ::GetTickCount64() >= until) return false;
    ::Sleep(5);
  }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return argc > 0 ? std::vector<std::string>(argv, argv + argc) : std::vector<std::string>{};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

std::vector<EnvironmentChange> PrivateFolderEnvironment(const std::string& base) {
  // The user's temporary folder, where the private folder is made.
  return {{"TMP", base}, {"TEMP", base}};
}

std::string EnvironmentValue(const std::string& name) {
  const std::wstring wide = Wide(name);
  const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return "";
  std::wstring value(size, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(n < size ? n : 0);
  return Utf8(value);
}

std::string MakeUniqueFolder(const std::string& parent, const std::string& prefix, std::string* why) {
  // Inside the user's own folder, whose access it inherits.
  static std::atomic<unsigned> made{0};
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned long long tail =
        (::GetTickCount64() * 2654435761ull) ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20) ^ made++;
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = prefix;
    for (unsigned long long t = tail, i = 0; i < 6; ++i, t /= 36) name += digits[t % 36];
    const std::string path = parent + "\\" + name;
    if (::CreateDirectoryW(Wide(path).c_str(), nullptr)) return path;
    error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  if (why != nullptr) *why = SystemErrorText(error);
  return "";
}

}  // namespace plat::os
