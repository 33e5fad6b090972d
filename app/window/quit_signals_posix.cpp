#include "app/window/quit_signals.h"

#include <wx/app.h>

#include <csignal>

void WatchQuitSignals(wxApp& app, void (*onQuit)(int signal)) {
  // Termination and hang-up end the program as closing the window does.
  for (int each : {SIGTERM, SIGINT, SIGHUP}) app.SetSignalHandler(each, onQuit);
}
