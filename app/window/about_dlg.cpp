#include "app/window/about_dlg.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/stattext.h>

#include <string>

#include "app/st_resource.h"
#include "app/window/program_images.h"
#include "app/window/wx_text.h"
#include "core/st_config_info.h"
#include "core/string_ids.h"

CAboutDlg::CAboutDlg(wxWindow* parent, CStResource& resource, CStConfigInfo& config, int family, int fontPoints)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU |
                                                                                   wxCLOSE_BOX),
      family_(family) {
  SetFont(wxFont(wxFontInfo(fontPoints).FaceName("Tahoma")));
  SetClientSize(ConvertDialogToPixels(wxSize(kTemplateWidth, kTemplateHeight)));
  std::wstring title, name, notice, version;
  resource.LoadText(IDS_ABOUT_TITLE, title, false);
  resource.LoadText(IDS_WINDOW_TITLE, name, false);
  config.GetCopyrightText(notice);
  resource.VersionText(version);
  SetTitle(ToWx(title));
  for (const ControlTemplate& c : kControls) {
    const wxPoint at = ConvertDialogToPixels(wxPoint(c.x, c.y));
    const wxSize size = ConvertDialogToPixels(wxSize(c.width, c.height));
    switch (c.id) {
      case wxID_OK:
        new wxButton(this, wxID_OK, "OK", at, size);
        break;
      case kPictureFrameId:
        pictureFrame_ = new wxWindow(this, c.id, at, size);
        pictureFrame_->Hide();
        break;
      default:
        new wxStaticText(this, c.id, ToWx(c.id == kNameId ? name : (c.id == kVersionId ? version : notice)), at, size,
                         wxST_NO_AUTORESIZE);
        break;
    }
  }
  SetAffirmativeId(wxID_OK);
  SetEscapeId(wxID_OK);
  // F1 and the help command have no effect.
  Bind(wxEVT_HELP, [](wxHelpEvent&) {});
  Bind(wxEVT_PAINT, &CAboutDlg::OnPaint, this);
}

void CAboutDlg::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  DrawDevicePicture(dc, LoadDevicePicture(family_), pictureFrame_->GetRect());
}
