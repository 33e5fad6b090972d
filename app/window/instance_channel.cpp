#include "app/window/instance_channel.h"

#include <wx/toplevel.h>

#include "platform/files.h"

namespace {
constexpr char kRequest = 'F';
constexpr char kAnswer = 'K';
}  // namespace

std::string InstanceChannel::Folder(const std::string& folder) {
  std::string base = folder;
  if (base.empty() && plat::GetPrivateTempFolder(&base) != plat::ERROR_SUCCESS) return "";
  return base;
}

InstanceChannel::~InstanceChannel() { timer_.Stop(); }

bool InstanceChannel::Listen(wxTopLevelWindow* window, const std::string& folder) {
  if (!listener_.Listen(Folder(folder), kSocketName)) return false;
  window_ = window;
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AnswerRequests(); });
  timer_.Start(kPollMs);
  return true;
}

void InstanceChannel::AnswerRequests() {
  listener_.AnswerWaiting(
      [this](char request) {
        if (request != kRequest || window_ == nullptr) return '\0';
        if (window_->IsIconized()) window_->Iconize(false);
        window_->Show();
        window_->Raise();
        return kAnswer;
      },
      kAnswerWaitMs);
}

bool InstanceChannel::AskToBringForward(const std::string& folder) {
  return plat::os::AskChannel(Folder(folder), kSocketName, kRequest, kAnswerWaitMs) == kAnswer;
}
