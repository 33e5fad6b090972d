// The about box: the utility's name, its version and the legal notice,
// beside the player's picture. F1 and help do nothing here either.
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
  static constexpr int kPictureFrameId = 1046;
  static constexpr int kNameId = 1007;
  static constexpr int kVersionId = 1016;
  static constexpr int kNoticeId = 1006;
  static constexpr int kTemplateFontPoints = 10;

  struct ControlTemplate {
    int id, x, y, width, height;
  };
  static constexpr ControlTemplate kControls[] = {
      {wxID_OK, 193, 7, 50, 13},   {kPictureFrameId, 6, 7, 20, 41}, {kNameId, 37, 9, 154, 11},
      {kVersionId, 37, 23, 208, 10}, {kNoticeId, 37, 37, 208, 9},
  };
  static constexpr int kTemplateWidth = 251, kTemplateHeight = 56;

  CAboutDlg(wxWindow* parent, CStResource& resource, CStConfigInfo& config, int family = 0,
            int fontPoints = kTemplateFontPoints);

 private:
  void OnPaint(wxPaintEvent& event);

  wxWindow* pictureFrame_ = nullptr;
  int family_;
};
