/*
 * Builds the about box from a dialog template instead of a fixed layout. The constructor sets the
 * font, sizes the dialog, and makes a toolkit control for each template control whose id it knows.
 * OnPaint later draws the picture for the chosen family where the template put the picture frame.
 */
#include "app/window/about_dlg.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/stattext.h>

#include <string>

#include "app/st_resource.h"
#include "app/window/program_images.h"
#include "app/window/window_templates.h"
#include "app/window/wx_text.h"
#include "core/st_config_info.h"
#include "core/string_ids.h"

CAboutDlg::CAboutDlg(wxWindow* parent, CStResource& resource, CStConfigInfo& config, int family, int pointSize)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU |
                                                                                   wxCLOSE_BOX),
      family_(family) {
  const DialogTemplate& dialog = WindowTemplate(kAboutBoxTemplateId);
  // The template's font sets the dialog unit: it comes before any conversion.
  SetFont(wxFont(wxFontInfo(pointSize > 0 ? pointSize : dialog.fontPointSize).FaceName(Utf8ToWx(dialog.fontFace))));
  SetClientSize(ConvertDialogToPixels(wxSize(dialog.width, dialog.height)));
  std::wstring title, name, notice, version;
  // false picks the start-up library, so the English log option does not change this box.
  resource.LoadText(IDS_ABOUT_TITLE, title, false);
  resource.LoadText(IDS_WINDOW_TITLE, name, false);
  config.GetCopyrightText(notice);
  resource.VersionText(version);
  SetTitle(ToWx(title));
  for (const TemplateControl& c : dialog.controls) {
    const wxPoint at = ConvertDialogToPixels(wxPoint(c.x, c.y));
    const wxSize size = ConvertDialogToPixels(wxSize(c.width, c.height));
    wxWindow* control = nullptr;
    switch (c.id) {
      case kOkId: {
        auto* ok = new wxButton(this, c.id, Utf8ToWx(c.text), at, size);
        ok->SetDefault();
        control = ok;
        break;
      }
      case kPictureFrameId:
        // OnPaint takes the picture's place from this window, so the template has to contain this
        // control.
        control = pictureFrame_ = new wxWindow(this, c.id, at, size);
        break;
      case kNameId:
      case kVersionId:
      case kNoticeId:
        control = new wxStaticText(this, c.id, ToWx(c.id == kNameId ? name : (c.id == kVersionId ? version : notice)),
                                   at, size, wxST_NO_AUTORESIZE);
        break;
      default:
        // A control this box does not work with: nothing to show.
        break;
    }
    if (control == nullptr) continue;
    if (c.hidden) control->Hide();
    if (c.disabled) control->Disable();
  }
  SetAffirmativeId(kOkId);
  // Escape and the close box act like a press of the OK button.
  SetEscapeId(kOkId);
  // F1 and the help command have no effect.
  Bind(wxEVT_HELP, [](wxHelpEvent&) {});
  Bind(wxEVT_PAINT, &CAboutDlg::OnPaint, this);
}

void CAboutDlg::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  // GetRect is relative to the dialog's client area, as is the drawing context, so the rectangle
  // needs no conversion.
  DrawDevicePicture(dc, LoadDevicePicture(family_), pictureFrame_->GetRect());
}
