#include "app/window/quit_signals.h"

// A windowed program gets no console signals here: ending it from the task
// list, or logging off, closes its window.
void WatchQuitSignals(wxApp&, void (*)(int)) {}
