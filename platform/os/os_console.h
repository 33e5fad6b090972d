// The console the program runs in: whether a stream is a terminal, its
// width, writing past stdio, and the interruptions (Ctrl-C, the terminal
// closed, a terminate, the output a closed pipe) that end a run. Standard
// C++ types only; one implementation per system (os/posix/, os/windows/).
#pragma once

#include <cstddef>
#include <string_view>

namespace plat::os {

enum class Stream { kInput, kOutput, kError };

// Whether the stream is a terminal (a console on Windows) a person reads or
// types at.
bool IsTerminal(Stream stream);

// The columns of the terminal the output shows in; 0 when it is none or
// does not say.
std::size_t TerminalWidth();

// Writes text whole to the stream's descriptor, past stdio (whose lock the
// main thread may hold when an interruption comes). False when it could not.
bool WriteDirect(Stream stream, std::string_view text);

// Makes the console show the program's UTF-8 text and its terminal escape
// sequences, and take typed UTF-8 answers; stdio writes bytes as they are,
// so a line that goes to a pipe ends with '\n' alone. Nothing to do on a
// POSIX terminal. Before the first output.
void PrepareConsole();

// Interruptions arrive with POSIX signal numbers on every system (an
// interrupted run ends with 128 + the number): Ctrl-C and Ctrl-Break as
// SIGINT's, a closed terminal or console window as SIGHUP's, a terminate (a
// logoff, a shutdown) as SIGTERM's, and the output a closed pipe, as a
// write's EPIPE says, as SIGPIPE's.
int InterruptSignal();
int BrokenPipeSignal();

// From now on every interruption calls onInterruption(signal) on a thread
// of its own, never in a signal handler, so that it may run ordinary code
// (delete folders, write) before it ends the process with EndProcess. On a
// POSIX system SIGINT, SIGTERM, SIGHUP and SIGPIPE are blocked in every
// thread and taken by one watcher thread, so this comes before any other
// thread is started; a write to a closed pipe then fails with EPIPE.
void WatchInterruptions(void (*onInterruption)(int signal));

// Ends the process at once with status, running no exit handlers.
[[noreturn]] void EndProcess(int status);
// Never returns: a thread that must not go on while the process ends.
[[noreturn]] void WaitForever();

}  // namespace plat::os
