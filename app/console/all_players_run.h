// kivo-restore --all: every player restored at once, each by a process of
// its own (the program itself, run with --player for that one player), so
// that each restore has its own updater and a failure or a vanished player
// is only that process's end. The children run in parallel; their JSON
// events are read as they come, relayed with the player's serial number and
// node added (--json), or shown on a terminal as one line per player redrawn
// in place (elsewhere as lines prefixed by the player's node), and a summary
// table ends the run. Each child leaves the other players' USB ports alone
// (kLeaveOutVariable), so that nothing of its look at the machine reaches a
// player another child restores.
//
// With --all --wait, players connected within the time join the run. The
// parent keeps no updater of its own: at each of the kernel's device events
// (plat::WaitForDeviceChange, on a thread of its own) it runs the program
// with --list --json, which leaves the USB ports of the run's players alone
// (kLeaveOutVariable), and each player it names on another port gets a
// child of its own, without a second question (the command line needs
// --yes). Each player joins a run once: one that comes back on its port,
// restored or pulled out, is not restored again.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct AllPlayersChild {
  std::string serial;  // empty: unknown (a player in recovery mode)
  std::string node;    // its device node (the emulated player's folder)
  std::string usb;     // its USB port ("1-2"); empty: unknown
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
  // Players joining a run (--all --wait).
  std::string joins = "connected after the start: joins the run";
  std::string joining = "players connected within %u s join the run";  // the seconds
  std::string lookFailed = "the players connected meanwhile could not be looked at: %s";
  std::string lookExit = "its look ended with exit status %d";
};

struct AllPlayersOutput {
  bool json = false;
  bool quiet = false;
  // On a terminal: one line per player, redrawn in place, instead of a line
  // per event.
  bool terminal = false;
  AllPlayersTexts texts;
};

// A player as a run of the program with --list --json names it.
struct ListedPlayer {
  std::string mode;    // "mass storage", "recovery" or "not a player"
  std::string serial;  // empty: unknown
  std::string device;  // its device node; empty: none to name it by
  std::string usb;     // its USB port; empty: unknown
};

// Players connected after the start join the run until the time is up.
struct AllPlayersJoin {
  bool enabled = false;
  std::chrono::steady_clock::time_point until{};
  // A joiner's arguments after "--player NODE --yes --json": those of the
  // run's first players.
  std::vector<std::string> arguments;
};

class AllPlayersRun {
 public:
  // The environment variable that names the USB ports (separated by
  // commas) a child of the run leaves alone.
  static constexpr const char* kLeaveOutVariable = "KIVO_LEAVE_OUT_USB_PORTS";

  // Runs every child to its end; returns 0 only when each restored its
  // player, else 1. privateFolder: where each child gets a private folder of
  // its own (its instance lock and unpack folders apart from the others').
  static int Run(const std::string& program, const std::vector<AllPlayersChild>& children,
                 const std::string& privateFolder, const AllPlayersOutput& output, const AllPlayersJoin& join = {});

  // From the run's interruption: the signal is passed on to every child, and
  // each is waited for (each says itself that its player may be half-written).
  static void Interrupt(int signal);

  // A child's JSON event line with its serial number and node added after
  // the event's name; a line that is not an event is returned as it is.
  static std::string WithPlayer(const std::string& line, const std::string& serial, const std::string& node);
  // The text of a string field of an event line ("" when it has none).
  static std::string Field(const std::string& line, const std::string& key);

  // The players of a --list --json output.
  static std::vector<ListedPlayer> Listed(const std::string& output);
  // Those of listed that join a run of these players: players (not
  // look-alikes) with a device node to name them by, on a USB port none of
  // the run's players is on (by their nodes where a port is not known),
  // each once.
  static std::vector<ListedPlayer> Joiners(const std::vector<ListedPlayer>& listed,
                                           const std::vector<AllPlayersChild>& inRun);
  // The USB ports this process is to leave alone (kLeaveOutVariable).
  static std::set<std::string> PortsLeftOut();
};
