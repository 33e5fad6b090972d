// A channel between two runs of the program by the same user: the first
// listens, a later one sends it a request byte and waits for its answer
// byte (the window's second start asks the first to come to the front).
// A UNIX socket in a folder on POSIX systems; a named pipe "\\.\pipe\..."
// on Windows, whose name carries the folder's, so that channels of
// different folders (the users' private folders) never meet. Standard C++
// types only; one implementation per system (os/posix/, os/windows/).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace plat::os {

class ChannelListener {
 public:
  ChannelListener();
  // Stops listening (and removes the socket).
  ~ChannelListener();
  ChannelListener(const ChannelListener&) = delete;
  ChannelListener& operator=(const ChannelListener&) = delete;

  // Listens on the channel name in folder. Only the holder of the
  // single-instance lock listens: a channel left by a run that died is
  // replaced. False when it cannot be made.
  bool Listen(const std::string& folder, const std::string& name);
  bool Listening() const;
  // Answers every request waiting now, without waiting for new ones: each
  // request byte that arrives within waitMs is given to answer, whose
  // answer byte (0: none) is sent back.
  void AnswerWaiting(const std::function<char(char request)>& answer, int waitMs);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Sends request on the channel name in folder and waits at most waitMs for
// the answer: the answer byte, or 0 when nobody listens or answers.
char AskChannel(const std::string& folder, const std::string& name, char request, int waitMs);

}  // namespace plat::os
