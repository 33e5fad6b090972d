#include "app/window/dialog_parts.h"

#include <wx/gauge.h>
#include <wx/msgdlg.h>

#include "app/st_updater_app.h"
#include "app/window/wx_text.h"

namespace {
MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}
}  // namespace

wxWindow* MakeProgressBar(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size) {
  return new wxGauge(parent, id, 20, position, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
}

void SetProgressBarRange(wxWindow* bar, std::int32_t lower, std::int32_t upper) {
  auto* gauge = dynamic_cast<wxGauge*>(bar);
  if (gauge != nullptr) gauge->SetRange(upper > lower ? upper - lower : 0);
}

void SetProgressBarPosition(wxWindow* bar, std::int32_t position) {
  auto* gauge = dynamic_cast<wxGauge*>(bar);
  if (gauge == nullptr) return;
  // The gauge refuses values beyond its range.
  gauge->SetValue(position < 0 ? 0 : (position > gauge->GetRange() ? gauge->GetRange() : position));
}

std::int32_t ProgressBarPosition(wxWindow* bar) {
  auto* gauge = dynamic_cast<wxGauge*>(bar);
  return gauge != nullptr ? gauge->GetValue() : 0;
}

int ShowDialogMessageBox(wxWindow* owner, int kind, const std::wstring& caption, const std::wstring& text,
                         const std::wstring& details) {
  if (Handler()) return Handler()(owner, kind, caption, text, details);
  long style = wxOK;
  if (kind == kMessageBoxError) style |= wxICON_ERROR;
  if (kind == kMessageBoxWarning) style |= wxICON_WARNING;
  if (kind == kMessageBoxInformation) style |= wxICON_INFORMATION;
  wxMessageDialog box(owner, ToWx(text), ToWx(caption), style);
  if (!details.empty()) box.SetExtendedMessage(ToWx(details));
  box.ShowModal();
  return 1;
}

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = std::move(handler); }

bool AutoplayCancelSupported() { return false; }
std::uint32_t RegisterAutoplayHook() { return 0; }
void RevokeAutoplayHook(std::uint32_t) {}
