#include "app/window/dialog_parts.h"

#include "app/query_cancel_autoplay.h"
#include "app/window/st_message_box.h"
#include "app/window/vesk_progress_ctrl.h"

namespace {
MessageBoxHandler& Handler() {
  // Created on first use and shared by the setter and the box function; it starts empty, which
  // means the real box.
  static MessageBoxHandler handler;
  return handler;
}
}  // namespace

wxWindow* MakeProgressBar(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size) {
  return new CVeskProgressCtrl(parent, id, position, size);
}

void SetProgressBarRange(wxWindow* bar, std::int32_t lower, std::int32_t upper) {
  // A null pointer or a window of another class fails the cast, and the call does nothing.
  if (auto* control = dynamic_cast<CVeskProgressCtrl*>(bar)) control->SetRange(lower, upper);
}

void SetProgressBarPosition(wxWindow* bar, std::int32_t position) {
  if (auto* control = dynamic_cast<CVeskProgressCtrl*>(bar)) control->SetPos(position);
}

void SetProgressBarStep(wxWindow* bar, std::int32_t step) {
  if (auto* control = dynamic_cast<CVeskProgressCtrl*>(bar)) control->SetStep(step);
}

std::int32_t ProgressBarPosition(wxWindow* bar) {
  auto* control = dynamic_cast<CVeskProgressCtrl*>(bar);
  return control != nullptr ? control->GetPos() : 0;
}

int ShowDialogMessageBox(wxWindow* owner, CStResource* resource, int kind, const std::wstring& caption,
                         const std::wstring& text, const std::wstring& details) {
  // Only the handler receives the caption; the real box is called without it.
  if (Handler()) return Handler()(owner, kind, caption, text, details);
  return ShowMessageBox(resource, kind, text, details, owner);
}

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = std::move(handler); }

bool AutoplayCancelSupported() { return SupportsAutoplayCancel(); }

std::uint32_t RegisterAutoplayHook() {
  // Starts at 0, the value RevokeAutoplayHook takes as nothing to revoke.
  plat::DWORD cookie = 0;
  RegisterAutoplayCanceller(&cookie);
  return cookie;
}

void RevokeAutoplayHook(std::uint32_t cookie) {
  if (cookie != 0) RevokeAutoplayCanceller(cookie);
}
