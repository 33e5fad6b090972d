// kivo-restore --all: every player restored at once, each by a process of
// its own (the program itself, run with --player for that one player), so
// that each restore has its own updater and a failure or a vanished player
// is only that process's end. The children run in parallel; their JSON
// events are read as they come, relayed with the player's serial number and
// node added (--json), or shown on a terminal as one line per player redrawn
// in place (elsewhere as lines prefixed by the player's node), and a summary
// table ends the run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct AllPlayersChild {
  std::string serial;  // empty: unknown (a player in recovery mode)
  std::string node;    // its device node (the emulated player's folder)
  // The arguments of its process, after the program's name.
  std::vector<std::string> arguments;
};

// The texts of the run, in the user's language (each a format for
// SafeFormat): loaded by the program before its resource library is gone,
// English until then.
struct AllPlayersTexts {
  // The summary table's columns and results.
  std::string player = "player", result = "result", bytes = "bytes", time = "time";
  std::string restored = "restored", failed = "FAILED";
  std::string everyRestored = "every player (%u) was restored, verified and ejected";  // the count
  std::string someFailed = "%u of %u players were not restored";                      // failed, all
  std::string playerFailed = "%s failed: %s";                                         // node, why
  std::string lineFailed = "failed: %s";  // a player's line on a terminal
  std::string error = "error: %s", warning = "warning: %s";
  // Why a child did not restore its player when it said nothing itself.
  std::string killed = "its restore ended without a result (killed by a signal)";
  std::string noResult = "its restore ended without a result (exit status %d)";
  std::string notStarted = "its restore could not be started: %s";
};

struct AllPlayersOutput {
  bool json = false;
  bool quiet = false;
  // On a terminal: one line per player, redrawn in place, instead of a line
  // per event.
  bool terminal = false;
  AllPlayersTexts texts;
};

class AllPlayersRun {
 public:
  // Runs every child to its end; returns 0 only when each restored its
  // player, else 1. privateFolder: where each child gets a private folder of
  // its own (its instance lock and unpack folders apart from the others').
  static int Run(const std::string& program, const std::vector<AllPlayersChild>& children,
                 const std::string& privateFolder, const AllPlayersOutput& output);

  // From the run's interruption: the signal is passed on to every child, and
  // each is waited for (each says itself that its player may be half-written).
  static void Interrupt(int signal);

  // A child's JSON event line with its serial number and node added after
  // the event's name; a line that is not an event is returned as it is.
  static std::string WithPlayer(const std::string& line, const std::string& serial, const std::string& node);
  // The text of a string field of an event line ("" when it has none).
  static std::string Field(const std::string& line, const std::string& key);
};
