#include "app/window/st_updater_dlg.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cmath>
#include <memory>

#include "app/safe_format.h"
#include "app/st_logger.h"
#include "app/st_resource.h"
#include "app/window/about_dlg.h"
#include "app/window/dialog_parts.h"
#include "app/window/program_images.h"
#include "app/window/window_templates.h"
#include "app/window/wx_text.h"
#include "core/exml.h"
#include "core/st_error.h"
#include "core/string_ids.h"
#include "package/firmware_info.h"
#include "package/firmware_packages.h"
#include "platform/text.h"
#include "updater/player_survey.h"
#include "updater/st_updater.h"

namespace {
// Carries no data: it only wakes the window's thread, which then reads the notifications from
// changes_.
wxDEFINE_EVENT(kDeviceChangeEvent, wxThreadEvent);

constexpr std::int32_t kInitialRangeUpper = 20;
constexpr int kIconId = 128;
}  // namespace

void CStUpdaterDlg::DeviceSink::OnDeviceChange(plat::UINT event) {
  // Any thread: the event is kept in order and the window told to look.
  dialog_.changes_.OnDeviceChange(event);
  // Posted after the notification is stored; the other way round, the window could look at the
  // queue too early. wxQueueEvent takes ownership of the new event and may be called from another
  // thread.
  wxQueueEvent(&dialog_, new wxThreadEvent(kDeviceChangeEvent));
}

// The application's updater, resource manager and configuration are dereferenced here, so they
// must exist already. The session receives this window as its view before any control has been
// created, so view calls that touch controls work only after CreateControls.
CStUpdaterDlg::CStUpdaterDlg(CStUpdaterApp& app, int pointSize)
    : wxDialog(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX),
      app_(app),
      session_(*app.Updater(), *app.Resource(), *app.Config(), *this, app.Logger()),
      timer_(this, kRestoreTimerId) {
  CreateControls(pointSize);
  // The icon is optional. The image is kept for scaling when the minimised window is painted, the
  // wxIcon for the window frame.
  wxImage icon = LoadProgramIcon(*app.Resource(), kIconId);
  if (icon.IsOk()) {
    iconImage_ = icon;
    icon_.CopyFromBitmap(wxBitmap(icon));
  }
  app.Updater()->SetProgress(&session_);
  Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent&) { OnInitDialog(); });
  Bind(kDeviceChangeEvent, [this](wxThreadEvent&) { DeliverDeviceChanges(); });
  // Each tick only repaints the bar; its position comes from the session.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { if (bar_ != nullptr) bar_->Refresh(true); }, kRestoreTimerId);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRestore(); }, kRestoreId);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, wxID_CANCEL);
  // A running restore vetoes the close where the event allows a veto.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    if (event.CanVeto() && session_.IsActive()) {
      event.Veto();
      return;
    }
    OnCancel();
  });
  Bind(wxEVT_CHAR_HOOK, &CStUpdaterDlg::OnCharHook, this);
  Bind(wxEVT_CONTEXT_MENU, &CStUpdaterDlg::OnContextMenu, this);
  // Bound without an id, so every menu choice reaches OnSysCommand, which picks out the ones it
  // knows.
  Bind(wxEVT_MENU, [this](wxCommandEvent& event) { OnSysCommand(event.GetId()); });
  Bind(wxEVT_PAINT, &CStUpdaterDlg::OnPaint, this);
  Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
    event.Skip();
    // Completes an end that EndWindow had to postpone. Zero means none is waiting, and the code is
    // cleared before EndModal so that it is used once.
    if (pendingEnd_ != 0 && !initialising_ && boxesOpen_ == 0 && IsModal()) {
      const int code = pendingEnd_;
      pendingEnd_ = 0;
      EndModal(code);
    }
  });
  // Comes last, when the controls exist and the handler for the posted event is bound.
  plat::SetDeviceChangeSink(&sink_);
}

CStUpdaterDlg::~CStUpdaterDlg() {
  // Detached first, because the sink is a member of this window and is about to be destroyed.
  plat::SetDeviceChangeSink(nullptr);
  timer_.Stop();
  // The toolkit counts busy-cursor calls for the whole program, so one left open would outlive the
  // window.
  if (busyCursor_) wxEndBusyCursor();
  app_.Updater()->SetProgress(nullptr);
}

void CStUpdaterDlg::CreateControls(int pointSize) {
  const DialogTemplate& dialog = WindowTemplate(kMainDialogTemplateId);
  // Dialog units are those of the template's font: it comes before any
  // conversion.
  SetFont(wxFont(wxFontInfo(pointSize > 0 ? pointSize : dialog.fontPointSize).FaceName(Utf8ToWx(dialog.fontFace))));
  SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
  SetTitle(Utf8ToWx(dialog.caption));
  SetClientSize(ConvertDialogToPixels(wxSize(dialog.width, dialog.height)));
  for (const TemplateControl& c : dialog.controls) {
    const wxPoint at = ConvertDialogToPixels(wxPoint(c.x, c.y));
    const wxSize size = ConvertDialogToPixels(wxSize(c.width, c.height));
    wxWindow* control = nullptr;
    switch (c.id) {
      case kRestoreId:
        control = restore_ = new wxButton(this, c.id, Utf8ToWx(c.text), at, size);
        break;
      case kProgressId:
        control = bar_ = MakeProgressBar(this, c.id, at, size);
        break;
      case kPictureFrameId:
        control = pictureFrame_ = new wxWindow(this, c.id, at, size);
        break;
      case kMainTextId:
        mainMessage_ = plat::Utf8ToWide(c.text);
        control = mainText_ =
            new wxStaticText(this, c.id, Utf8ToWx(c.text), at, size, wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
        break;
      default:
        // A control this window does not work with: nothing to show.
        break;
    }
    if (control == nullptr) continue;
    if (c.hidden) control->Hide();
    if (c.disabled) control->Disable();
  }
}

int CStUpdaterDlg::RunModal() {
  // Set before ShowModal, because initialisation runs inside that call and may already ask
  // EndWindow to close.
  modal_ = true;
  return ShowModal();
}

void CStUpdaterDlg::RunAutomatic() {
  modal_ = false;
  Show();
  // The restore starts only on the player shown as ready: without one (none,
  // several, one this user may not open) the window keeps saying why, and
  // waits for a player and the Restore button as it does when run modally.
  // A player in recovery mode that was sent its firmware at the start is
  // that same player coming back as a disk: its restore starts once it is
  // shown as ready, as the console's does.
  if (session_.RestoreEnabled()) {
    OnRestore();
  } else {
    automaticPending_ = session_.RecoveryFirmwareSent() && session_.MostPlayersSeen() < 2;
  }
}

std::wstring CStUpdaterDlg::Text(std::uint32_t id) {
  std::wstring text;
  app_.Resource()->LoadText(id, text, false);
  return text;
}

void CStUpdaterDlg::OnInitDialog() {
  // The toolkit can send the init event again when the window is shown again; the session must
  // start only once.
  if (initialised_) return;
  initialised_ = true;
  // The about entry: a context menu stands for the system menu here.
  if (AutoplayCancelSupported()) autoplayCookie_ = RegisterAutoplayHook();
  // The session read the OEM id when it was made.
  if (icon_.IsOk()) SetIcon(icon_);
  // Before Start, since this enables the button and resets the bar's range, which would overwrite
  // anything the session sets while starting.
  InitTexts();
  // While this is set, EndWindow stores the end instead of calling EndModal.
  initialising_ = true;
  session_.Start();
  initialising_ = false;
}

void CStUpdaterDlg::InitTexts() {
  SetTitle(ToWx(Text(IDS_WINDOW_TITLE)));
  restore_->SetLabel(ToWx(Text(IDS_BUTTON_RESTORE)));
  restore_->Enable();
  SetProgressBarRange(bar_, 0, kInitialRangeUpper);
  SetProgressBarStep(bar_, 1);
}

void CStUpdaterDlg::DeliverDeviceChanges() { changes_.DeliverTo(&session_); }

void CStUpdaterDlg::OnRestore() {
  if (session_.IsActive()) return;
  restoreRan_ = true;
  lastRestore_ = session_.OnRestore();
  // A first phase that failed ends without the session's End: the bar's
  // timer stops here either way.
  SetRestoreTimer(false);
  if (quitRequested_) OnCancel();
}

void CStUpdaterDlg::RequestQuit() {
  quitRequested_ = true;
  OnCancel();  // ignored while a restore runs; OnRestore closes after it
}

void CStUpdaterDlg::OnOK() {
  // Ending the window under a running restore would pull it from under the
  // restore: Enter waits as the close box does.
  if (session_.IsActive()) return;
  // A cookie of 0 means that no hook is registered. Clearing it after the revoke keeps a second OK
  // from revoking it again.
  if (AutoplayCancelSupported() && autoplayCookie_ != 0) {
    RevokeAutoplayHook(autoplayCookie_);
    autoplayCookie_ = 0;
  }
  EndWindow(wxID_OK);
}

void CStUpdaterDlg::OnCancel() {
  if (session_.IsActive()) return;
  EndWindow(wxID_CANCEL);
}

void CStUpdaterDlg::EndWindow(int code) {
  // Set at once even when the actual end is postponed, so Ended() can be true while the window is
  // still visible.
  ended_ = true;
  if (!modal_ || !IsModal()) {
    Hide();
  } else if (initialising_ || boxesOpen_ > 0) {
    // The modal loop has not started yet (the window opens inside it), or a
    // box's loop runs inside it and ending the window now would end the
    // box's loop instead: the end waits for the window's next idle moment
    // without a box.
    pendingEnd_ = code;
  } else {
    EndModal(code);
  }
}

void CStUpdaterDlg::OnSysCommand(int command) {
  // The low four bits are ignored, as in Windows system commands: 0x13 becomes 0x10 and opens the
  // about box, while 0x20 does not match.
  if ((command & ~0xF) == kAboutCommand) {
    CAboutDlg about(this, *app_.Resource(), *app_.Config(), Family());
    // Counts the box as open until the end of this block, so a close request meanwhile waits for
    // the idle handler.
    const BoxOpen open(boxesOpen_);
    about.ShowModal();
  }
  // The help command does nothing, as F1 does not.
}

// A plain return swallows the key; a break leads to Skip, which passes it on to the focused
// control.
void CStUpdaterDlg::OnCharHook(wxKeyEvent& event) {
  switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
      OnCancel();
      return;
    case WXK_F1:
      return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      // A focused, enabled button takes Enter as its click.
      if (FindFocus() == restore_ && restore_->IsEnabled()) break;
      OnOK();
      return;
    default:
      break;
  }
  event.Skip();
}

void CStUpdaterDlg::OnContextMenu(wxContextMenuEvent&) {
  wxMenu menu;
  // The ampersand makes the title's first letter the entry's keyboard shortcut.
  menu.Append(kAboutCommand, ToWx(L"&" + Text(IDS_ABOUT_TITLE)));
  PopupMenu(&menu);
}

void CStUpdaterDlg::SetMainMessage(const std::wstring& text) {
  mainMessage_ = text;
  ShowMainText();
}

void CStUpdaterDlg::ShowMainText() {
  mainText_->SetLabel(ToWx(playerLine_.empty() ? mainMessage_ : mainMessage_ + L"\n" + playerLine_));
  mainText_->Refresh();
}

void CStUpdaterDlg::ShowReadyPlayer() {
  if (!session_.RestoreEnabled() || session_.IsActive()) return;
  // The player the session read as ready; its capacity from the survey's
  // read-only queries of the player with that serial number.
  const std::string serial = CRestoreSession::TrimmedSerial(session_.Identity().SerialNumberText());
  std::uint64_t capacity = 0;
  for (const PlayerSummary& player : SurveyPlayers(*app_.Updater())) {
    if (!player.recovery && !serial.empty() && player.serial == serial) capacity = player.capacityBytes;
  }
  const std::wstring unknown = Text(IDS_VALUE_UNKNOWN);
  playerLine_ = SafeFormat(Text(IDS_READY_PLAYER), {serial.empty() ? unknown : plat::Utf8ToWide(serial),
                                                    capacity != 0 ? plat::Utf8ToWide(ByteCountText(capacity)) : unknown});
  ShowMainText();
}

void CStUpdaterDlg::SetProgressRange(std::int32_t steps) {
  SetProgressBarRange(bar_, 0, steps);
  // The restore advances the bar one step per unit of its range.
  SetProgressBarStep(bar_, 1);
}

void CStUpdaterDlg::SetProgressPosition(std::int32_t position) { SetProgressBarPosition(bar_, position); }

void CStUpdaterDlg::EnableRestore(bool enabled) {
  restore_->Enable(enabled);
  // The player line names the player the Restore button restores: it is
  // read once the session's scan has returned, and goes with the player
  // (it stays through a restore and with its result).
  if (enabled) {
    CallAfter([this] { ShowReadyPlayer(); });
  } else if (!session_.IsActive() && !session_.Restored() && !playerLine_.empty()) {
    playerLine_.clear();
    ShowMainText();
  }
  if (!enabled || !automaticPending_) return;
  automaticPending_ = false;
  // Not from inside the session's scan that enabled the button: once it has
  // returned, and only if the player is still the one shown as ready.
  CallAfter([this] {
    if (!ended_ && !quitRequested_ && session_.RestoreEnabled() && session_.MostPlayersSeen() < 2) OnRestore();
  });
}

void CStUpdaterDlg::ReportError(StStatus code) { app_.ReportError(code); }

void CStUpdaterDlg::PumpEvents() {
  // Delivered on both sides of the yield, so notifications that arrive while it handles events
  // reach the session before this returns. The true argument makes a nested Yield return quietly
  // instead of raising an assertion.
  DeliverDeviceChanges();
  if (wxTheApp != nullptr) wxTheApp->Yield(true);
  DeliverDeviceChanges();
}

void CStUpdaterDlg::SetRestoreTimer(bool running) {
  // Starting a running timer would begin its interval again: calls arriving more often than every
  // 100 ms would keep it from ever ticking.
  if (running && !timer_.IsRunning()) timer_.Start(kRestoreTimerMs);
  if (!running) timer_.Stop();
}

void CStUpdaterDlg::SetWaitCursor(bool on) {
  // Busy-cursor calls nest, so a repeated request is dropped to keep each begin matched by one
  // end.
  if (on == busyCursor_) return;
  busyCursor_ = on;
  if (on) {
    wxBeginBusyCursor();
  } else {
    wxEndBusyCursor();
  }
}

void CStUpdaterDlg::ShowDeviceInfo(const std::wstring& build) {
  buildText_ = build;
  CStUpdater& updater = *app_.Updater();
  const StStatus opened = updater.OpenMscDevice();
  if (opened != ST_OK && opened != ST_ERR_MEDIA_TABLE) return;
  std::unique_ptr<std::uint8_t[]> document;
  std::uint32_t length = 0;
  if (updater.ReadIdentityPlist(document, length) == ST_OK && length > 0 && document) {
    ExML plist(std::string(reinterpret_cast<const char*>(document.get()), length));
    plist.Parse();
    if (!plist.VisibleBuildId().empty()) buildText_ = plat::Utf8ToWide(plist.VisibleBuildId());
  }
  updater.CloseMscDevice();
}

void CStUpdaterDlg::ShowMessageBox(int kind, const std::wstring& text, const std::wstring& details) {
  // Keeps the window from ending its modal loop while the box's own loop runs inside it.
  const BoxOpen open(boxesOpen_);
  ShowDialogMessageBox(this, app_.Resource(), kind, Text(IDS_WINDOW_TITLE), text, details);
}

std::int32_t CStUpdaterDlg::Family() const {
  const CFirmwarePackages* packages = app_.Packages();
  const CFirmwareInfo* selected = packages != nullptr ? packages->Selected() : nullptr;
  // Zero stands for no package list or nothing selected; painting and the about box both receive
  // it.
  return selected != nullptr ? selected->family : 0;
}

wxRect CStUpdaterDlg::PictureRect() const { return pictureFrame_->GetRect(); }

void CStUpdaterDlg::OnPaint(wxPaintEvent&) {
  // A paint handler must create this object even if Draw then draws nothing, as when there is no
  // icon.
  wxPaintDC dc(this);
  Draw(dc, IsIconized());
}

wxSize CStUpdaterDlg::MinimisedIconSize() {
  const int x = wxSystemSettings::GetMetric(wxSYS_ICON_X), y = wxSystemSettings::GetMetric(wxSYS_ICON_Y);
  // The toolkit reports an unknown metric as a negative number, so each side falls back separately
  // to 32.
  return wxSize(x > 0 ? x : 32, y > 0 ? y : 32);
}

void CStUpdaterDlg::Draw(wxDC& dc, bool minimised) {
  if (minimised) {
    if (!iconImage_.IsOk()) return;
    // Drawn at the system's icon size, as an icon is.
    const wxSize size = MinimisedIconSize();
    const wxSize client = GetClientSize();
    wxImage icon = iconImage_.Scale(size.x, size.y, wxIMAGE_QUALITY_NORMAL);
    // Pixels of exactly this cyan become transparent. The mask is set on the scaled copy, leaving
    // iconImage_ unchanged.
    icon.SetMaskColour(0, 255, 255);
    // The +1 rounds an odd remainder up: a client width of 101 and an icon of 32 give (101 - 32 +
    // 1) / 2 = 35, where plain division would give 34.
    dc.DrawBitmap(wxBitmap(icon), (client.x - size.x + 1) / 2, (client.y - size.y + 1) / 2, true);
    return;
  }
  // The picture is looked up at each paint, so a changed package selection shows at the next
  // repaint.
  DrawDevicePicture(dc, LoadDevicePicture(Family()), PictureRect());
}
