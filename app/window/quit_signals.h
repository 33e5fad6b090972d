// The requests to quit that the system sends the window's program other
// than a close of its window. The toolkit receives them differently on each
// system, so the build picks the file: quit_signals_posix.cpp (SIGTERM,
// SIGINT and SIGHUP, through the toolkit's own signal handling, which calls
// back on its main loop) or quit_signals_windows.cpp (none: a task's end
// and the end of a session reach the window as its close, which the window
// already answers).
#pragma once

// Declared only: this header comes before the toolkit's, whose system
// headers must follow the platform's.
class wxApp;

// onQuit(signal) runs on the toolkit's main loop at each such request.
void WatchQuitSignals(wxApp& app, void (*onQuit)(int signal));
