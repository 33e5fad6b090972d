// A hidden hook of StUpdaterApp for scripts/screenshots, which takes
// pictures of the real windows from outside (the X server's screen). It
// only says when a state worth a picture has been reached, and does the few
// things a hand would otherwise do:
//
//   KIVO_SCREENSHOT_EVENTS=FILE   a line is appended to FILE for each state,
//                                 once: "window" (the main window shows and
//                                 has scanned), "restoring" (a restore is
//                                 held halfway), "restored" (after it), "box"
//                                 (a details box shows), "unfolded", "about"
//   KIVO_SCREENSHOT_ACTION=WHAT[,WHAT]
//                                 "about": open the about box by the window's
//                                 command; "unfold": unfold the details box
//                                 as its Details button does; "hold": hold
//                                 the restore when its bar is halfway, the
//                                 window running on, for at most a minute;
//                                 "unplugged": the emulated player of
//                                 --emulate stays out of the machine;
//                                 "unwritable": once the window is ready, a
//                                 folder takes the place of the identity file
//                                 the restore writes first, and Restore is
//                                 pressed; "ok": every message box is
//                                 answered as its OK button would, without
//                                 showing (the start-up's too), and says
//                                 "box"
//
// Without KIVO_SCREENSHOT_EVENTS nothing of this runs.
#pragma once

// Before the toolkit, whose TRUE and FALSE macros would hide the
// platform's constants of those names.
#include "platform/win_types.h"

#include <wx/event.h>
#include <wx/timer.h>

#include <memory>
#include <set>
#include <string>

class CStUpdaterApp;
class CStUpdaterDlg;

class ScreenshotHook : public wxEvtHandler {
 public:
  // Null when the environment does not ask for the hook.
  static std::unique_ptr<ScreenshotHook> FromEnvironment();
  // The hook asks for the emulated player to stay out of the machine.
  static bool LeavesPlayerOut();

  ScreenshotHook(std::string eventsFile, std::string action);
  ~ScreenshotHook() override;

  // The main window and the start-up under it, once they exist (null again
  // before they go).
  void Watch(CStUpdaterDlg* dialog, CStUpdaterApp* app) {
    dialog_ = dialog;
    app_ = app;
  }
  bool HoldsRestore() const { return Wants("hold"); }
  // Writes the state's line, the first time only.
  void Report(const std::string& state);
  // A quit request ends a hold at once.
  void Quit() { quitting_ = true; }
  bool Quitting() const { return quitting_; }

 private:
  void OnTick(wxTimerEvent& event);
  bool Wants(const std::string& action) const;
  // The main window's message before its first scan.
  static std::wstring TemplateMessage();

  std::string eventsFile_;
  std::string action_;
  wxTimer timer_;
  std::set<std::string> reported_;
  CStUpdaterDlg* dialog_ = nullptr;
  CStUpdaterApp* app_ = nullptr;
  bool aboutAsked_ = false;
  bool unwritable_ = false;
  bool quitting_ = false;
};
