// The way a second start of the program reaches the first: the first
// instance (which holds the single-instance lock) listens on a channel of
// the user's private folder (plat::os::ChannelListener: a local socket
// there, a named pipe on Windows); the second asks it to bring its window
// to the front, restored when minimised, and waits for its answer.
#pragma once

// Before the toolkit, whose TRUE and FALSE macros would hide the
// platform's constants of those names.
#include "platform/win_types.h"

#include <wx/timer.h>

#include <string>

#include "platform/os/os_channel.h"

class wxTopLevelWindow;

class InstanceChannel {
 public:
  static constexpr const char* kSocketName = "StUpdaterApp.front";
  static constexpr int kPollMs = 100;
  static constexpr int kAnswerWaitMs = 2000;

  InstanceChannel() = default;
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // The first instance: answers requests for the window from now on. folder:
  // the private folder (the user's own when empty). False when the channel
  // cannot be made; the program runs on without it.
  bool Listen(wxTopLevelWindow* window, const std::string& folder = "");
  // The second instance: true when the first one brought its window forward.
  static bool AskToBringForward(const std::string& folder = "");
  // Answers the requests waiting now (the timer does this every kPollMs).
  void AnswerRequests();

 private:
  static std::string Folder(const std::string& folder);

  wxTopLevelWindow* window_ = nullptr;
  plat::os::ChannelListener listener_;
  wxTimer timer_;
};
