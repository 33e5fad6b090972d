// The utility's window: one line of guidance, a Restore button, a progress
// bar and a picture of the player. It watches the device-change
// notifications, starts the restore, and shows what the restore session
// tells it. Its controls are those of the dialog template the program
// carries (102), placed in dialog units of the template's font.
#pragma once

// Before the toolkit, whose TRUE and FALSE macros would hide the
// platform's constants of those names.
#include "platform/win_types.h"

#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <cstdint>
#include <string>

#include "app/st_updater_app.h"
#include "updater/device_change_queue.h"
#include "updater/restore_session.h"

class wxButton;
class wxStaticText;

class CStUpdaterDlg : public wxDialog, public RestoreView, public AppFrontEnd {
 public:
  // The controls of the main dialog's template (window_templates.h).
  static constexpr int kRestoreId = 1012;
  static constexpr int kProgressId = 1014;
  static constexpr int kPictureFrameId = 1046;
  static constexpr int kMainTextId = 1047;
  static constexpr int kRestoreTimerId = 2;
  static constexpr int kRestoreTimerMs = 100;
  static constexpr int kAboutCommand = 0x10;
  static constexpr int kHelpCommand = 0x20;

  // pointSize: the size of the template's font, which sets the dialog unit
  // (0: the template's own size; others only for tests).
  explicit CStUpdaterDlg(CStUpdaterApp& app, int pointSize = 0);
  ~CStUpdaterDlg() override;

  // Modal: runs until the window is closed. Automatic: shows the window,
  // starts the restore at once; the caller then pumps events until Ended.
  int RunModal();
  void RunAutomatic();
  bool Ended() const { return ended_; }
  bool IsModalRun() const { return modal_; }
  // A restore was started (the Restore command ran), and what the last one
  // answered (CRestoreSession::OnRestore).
  bool RestoreRan() const { return restoreRan_; }
  StStatus LastRestore() const { return lastRestore_; }

  // The commands of the window.
  void OnRestore();
  void OnOK();
  void OnCancel();
  void OnSysCommand(int command);
  // The program is asked to end (a signal, the session's end): the window
  // closes at once, or when the running restore has ended.
  void RequestQuit();
  // The device-change notifications queued since the last delivery.
  void DeliverDeviceChanges();

  // RestoreView.
  void SetMainMessage(const std::wstring& text) override;
  void SetStatusLine(const std::wstring& text) override { statusLine_ = text; }
  void SetProgressRange(std::int32_t steps) override;
  void SetProgressPosition(std::int32_t position) override;
  void EnableRestore(bool enabled) override;
  void ReportError(StStatus code) override;
  void PumpEvents() override;
  void SetRestoreTimer(bool running) override;
  void SetWaitCursor(bool on) override;
  void ShowDeviceInfo(const std::wstring& build) override;

  // AppFrontEnd: the boxes, owned by this window.
  void ShowMessageBox(int kind, const std::wstring& text, const std::wstring& details) override;

  CRestoreSession& Session() { return session_; }
  // The main message, without the player line under it.
  std::wstring MainMessage() const { return mainMessage_; }
  // Under the main message while a player is ready: its serial number and
  // capacity, so that the user knows which player Restore erases.
  const std::wstring& PlayerLine() const { return playerLine_; }
  const std::wstring& StatusLine() const { return statusLine_; }
  const std::wstring& BuildText() const { return buildText_; }
  bool RestoreTimerRunning() const { return timer_.IsRunning(); }
  std::uint32_t AutoplayCookie() const { return autoplayCookie_; }
  // The frame the device picture is drawn into (client coordinates).
  wxRect PictureRect() const;
  // What painting draws: minimised, the icon centred in the client area;
  // otherwise the picture of the selected family's player in its frame.
  void Draw(wxDC& dc, bool minimised);
  // The system's icon size (32 pixels when it does not say).
  static wxSize MinimisedIconSize();

 private:
  class DeviceSink : public plat::DeviceChangeSink {
   public:
    explicit DeviceSink(CStUpdaterDlg& dialog) : dialog_(dialog) {}
    void OnDeviceChange(plat::UINT event) override;

   private:
    CStUpdaterDlg& dialog_;
  };

  // Counts a box (a message box, the about box) whose modal loop runs
  // inside the window's while it lives.
  class BoxOpen {
   public:
    explicit BoxOpen(int& count) : count_(count) { ++count_; }
    ~BoxOpen() { --count_; }
    BoxOpen(const BoxOpen&) = delete;
    BoxOpen& operator=(const BoxOpen&) = delete;

   private:
    int& count_;
  };

  void CreateControls(int pointSize);
  void OnInitDialog();
  // Ends the window: the modal loop with that code, or hides the modeless one.
  void EndWindow(int code);
  void InitTexts();
  void ShowMainText();
  void ShowReadyPlayer();
  void OnPaint(wxPaintEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  std::wstring Text(std::uint32_t id);
  std::int32_t Family() const;

  CStUpdaterApp& app_;
  CRestoreSession session_;
  DeviceChangeQueue changes_;
  DeviceSink sink_{*this};
  wxTimer timer_;
  wxButton* restore_ = nullptr;
  wxWindow* bar_ = nullptr;
  wxWindow* pictureFrame_ = nullptr;
  wxStaticText* mainText_ = nullptr;
  wxIcon icon_;
  wxImage iconImage_;
  std::wstring statusLine_, buildText_;
  std::wstring mainMessage_, playerLine_;
  std::uint32_t autoplayCookie_ = 0;
  bool initialised_ = false;
  bool modal_ = false;
  bool ended_ = false;
  bool busyCursor_ = false;
  bool quitRequested_ = false;
  bool restoreRan_ = false;
  bool automaticPending_ = false;  // automatic mode waits for the recovery player's return
  StStatus lastRestore_ = ST_OK;
  bool initialising_ = false;
  int pendingEnd_ = 0;  // an end asked for before the modal loop ran, or while a box was open
  int boxesOpen_ = 0;
};
