// The about box: the utility's name, its version and the legal notice,
// beside the player's picture, made from the dialog template the program
// carries (100). F1 and help do nothing here either.
#pragma once

// Before the toolkit, whose TRUE and FALSE macros would hide the
// platform's constants of those names.
#include "platform/win_types.h"

#include <wx/dialog.h>

class CStConfigInfo;
class CStResource;
class wxStaticText;

class CAboutDlg : public wxDialog {
 public:
  // The controls of the about box's template (window_templates.h).
  static constexpr int kOkId = 1;
  static constexpr int kPictureFrameId = 1046;
  static constexpr int kNameId = 1007;
  static constexpr int kVersionId = 1016;
  static constexpr int kNoticeId = 1006;

  // pointSize: the size of the template's font, which sets the dialog unit
  // (0: the template's own size; others only for tests).
  CAboutDlg(wxWindow* parent, CStResource& resource, CStConfigInfo& config, int family = 0, int pointSize = 0);

 private:
  void OnPaint(wxPaintEvent& event);

  wxWindow* pictureFrame_ = nullptr;
  int family_;
};
