// The console on Windows: console modes, the screen buffer's window, the
// UTF-8 code pages and terminal sequences, and SetConsoleCtrlHandler, whose
// handler runs on a thread the system starts for it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/os/os_console.h"
#include "platform/os/windows/wide_text_windows.h"

namespace plat::os {

namespace {

// The numbers POSIX gives these signals, so that an interrupted run ends
// with the same status on both systems.
constexpr int kHangUp = 1;
constexpr int kInterrupt = 2;
constexpr int kBrokenPipe = 13;
constexpr int kTerminate = 15;

HANDLE Handle(Stream stream) {
  switch (stream) {
    case Stream::kInput: return ::GetStdHandle(STD_INPUT_HANDLE);
    case Stream::kOutput: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case Stream::kError: return ::GetStdHandle(STD_ERROR_HANDLE);
  }
  return nullptr;
}

// The console's code pages before the program changed them: the console
// outlives the program, and the shell after it expects its own.
UINT outputPage = 0, inputPage = 0;

void RestoreCodePages() {
  if (outputPage != 0) ::SetConsoleOutputCP(outputPage);
  if (inputPage != 0) ::SetConsoleCP(inputPage);
}

void (*interruption)(int) = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  if (interruption == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: interruption(kInterrupt); break;
    case CTRL_CLOSE_EVENT: interruption(kHangUp); break;
    default: interruption(kTerminate); break;
  }
  return TRUE;
}

}  // namespace

bool IsTerminal(Stream stream) {
  DWORD mode = 0;
  const HANDLE handle = Handle(stream);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

std::size_t TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(Handle(Stream::kOutput), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

bool WriteDirect(Stream stream, std::string_view text) {
  const HANDLE handle = Handle(stream);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    if (!::WriteFile(handle, text.data() + done, part, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

void PrepareConsole() {
  // Bytes as they are: a line to a pipe (a child of --all, read by its
  // parent) ends with '\n' alone, which the console shows as a line's end.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (IsTerminal(Stream::kOutput) || IsTerminal(Stream::kError)) {
    outputPage = ::GetConsoleOutputCP();
    ::SetConsoleOutputCP(CP_UTF8);
    for (Stream s : {Stream::kOutput, Stream::kError}) {
      DWORD mode = 0;
      if (::GetConsoleMode(Handle(s), &mode))
        ::SetConsoleMode(Handle(s), mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
  if (IsTerminal(Stream::kInput)) {
    inputPage = ::GetConsoleCP();
    ::SetConsoleCP(CP_UTF8);
  }
  if (outputPage != 0 || inputPage != 0) std::atexit(RestoreCodePages);
}

int InterruptSignal() { return kInterrupt; }
int BrokenPipeSignal() { return kBrokenPipe; }

void WatchInterruptions(void (*onInterruption)(int signal)) {
  interruption = onInterruption;
  // A run started in a process group of its own has Ctrl-C ignored: it
  // hears it again, as a run started from a console does.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(OnControl, TRUE);
  // Started by a run of the program (a child of --all): its parent passes an
  // interruption on through this event, whether or not a console carries it.
  const HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE,
                                    wide_text::InterruptionEventName(::GetCurrentProcessId()).c_str());
  if (event == nullptr) return;
  std::thread([event] {
    if (::WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) interruption(kInterrupt);
  }).detach();
}

void EndProcess(int status) {
  RestoreCodePages();
  ::_exit(status);
}

void WaitForever() {
  for (;;) ::Sleep(INFINITE);
}

}  // namespace plat::os
