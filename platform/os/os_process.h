// Processes the program starts and waits for: kivo-restore --all runs
// itself once per player and reads each run's JSON lines from a pipe.
// Standard C++ types only; one implementation per system (os/posix/,
// os/windows/), chosen by the build.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat::os {

// One change to a child's environment: the variable set to value, or taken
// out when value is empty (std::nullopt).
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
};

class WakeUp;

// A process started by this one. Its standard input is empty (the null
// device), its standard output a pipe read here, its standard error this
// process's. Only the thread that started it reads its output; Wait,
// Interrupt, Kill and Id may come from any thread (an interruption waits for
// the children while the run itself may be waiting for one).
class ChildProcess {
 public:
  enum class Output {
    kData,     // something was appended
    kNothing,  // nothing has arrived yet
    kEnded,    // its output is closed (it ended, or closed it)
  };

  ChildProcess();
  // Closes the pipe; a child still running is neither ended nor waited for.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program (a path, not looked up) with arguments after its own
  // name, each arriving whole (blanks, quotes and backslashes kept), with
  // this process's environment and the changes made to it. False, and why
  // in the system's words, when it could not be started.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<EnvironmentChange>& environment, std::string* why);
  // Started and not yet waited for.
  bool Running() const;
  // Its process id; 0 before it is started.
  std::int64_t Id() const;

  // What it wrote since the last call, appended to into, without waiting.
  Output Read(std::string* into);
  // Whether its output has ended (Read said kEnded).
  bool OutputEnded() const;

  // Waits for its end: its exit status, or -1 when it was ended from
  // outside (a signal, Kill). Once ended, the same answer again; 0 for a
  // child never started.
  int Wait();
  // Passes an interruption on, as the user's Ctrl-C or a terminate reached
  // this process (signal: SIGINT's number, SIGTERM's, SIGHUP's), so that it
  // ends as an interrupted run of its own: on POSIX systems the signal, on
  // Windows an event of the child's that its interruption watcher
  // (WatchInterruptions) waits on, which it hears as SIGINT's; a child that
  // cannot be told is ended from outside.
  void Interrupt(int signal);
  // Ends it at once (a child that hangs); Wait then answers -1.
  void Kill();

  struct State;  // the system's handles

 private:
  friend bool WaitForOutput(const std::vector<ChildProcess*>&, WakeUp*, int);
  std::unique_ptr<State> state_;
};

// Raised from any thread, it ends a WaitForOutput.
class WakeUp {
 public:
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  void Raise();
  // Whether it was raised since the last call (and lowers it).
  bool Take();

  struct State;

 private:
  friend bool WaitForOutput(const std::vector<ChildProcess*>&, WakeUp*, int);
  std::unique_ptr<State> state_;
};

// Waits until one of the children has output to read or its output ended,
// wakeUp (if any) is raised, or timeoutMs have passed (negative: no bound).
// Children not started, or whose output ended, are not waited for; with
// nothing left to wait for, the bound is waited out (none: at once). False
// when it ended by the bound.
bool WaitForOutput(const std::vector<ChildProcess*>& children, WakeUp* wakeUp, int timeoutMs);

// This program's arguments in UTF-8, its own name first: argv as it is on
// POSIX systems; on Windows from the UTF-16 command line, since argv holds
// them in the ANSI code page, which loses what it cannot spell.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The environment that gives a child a private folder of its own inside
// base (its instance lock, its unpack folders), apart from this process's.
std::vector<EnvironmentChange> PrivateFolderEnvironment(const std::string& base);

// The value of an environment variable of this process; empty when unset.
std::string EnvironmentValue(const std::string& name);

// A new folder inside parent, named prefix and a unique tail, open only to
// this user: its path, or empty (why in the system's words) when it could
// not be made.
std::string MakeUniqueFolder(const std::string& parent, const std::string& prefix, std::string* why);

}  // namespace plat::os
