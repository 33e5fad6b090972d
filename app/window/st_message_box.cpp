/*
 * Shows a message in one of two ways: with no details it goes to the toolkit's standard box,
 * otherwise to a dialog built from a control template. That dialog sets its font, creates the
 * controls, labels them, and then lets a separate layout calculation decide sizes, positions and
 * which buttons appear. The calculated layout is kept, because folding and unfolding the details
 * only switches between its two client sizes. Buttons, Escape and the close box all end in one
 * closing step that hands back the stored result. Texts come from the resource manager when there
 * is one.
 */
#include "app/window/st_message_box.h"

#include "app/exe_strings.h"
#include "app/st_resource.h"
#include "app/st_updater_app.h"
#include "app/window/message_box_template.h"
#include "app/window/wx_text.h"
#include "core/string_ids.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace {

// The texts the executable carries are in English when no resource manager
// is at hand.
constexpr std::uint16_t kEnglish = 0x0409;

// Id 0 means "no text" and gives an empty string without a lookup. The outcome of a lookup is not
// checked, so the caller gets whatever the lookup left in the string, which starts empty.
std::wstring ExeText(CStResource* resource, std::uint32_t id) {
  std::wstring text;
  if (id == 0) return text;
  if (resource != nullptr) {
    resource->LoadText(id, text, false);
  } else {
    ExeStringFor(kEnglish, id, &text);
  }
  return text;
}

wxRect ToRect(const PixelRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

// A kind outside the three named ones gets the error icon, whereas StandardBoxStyle gives an
// unknown kind no icon.
wxArtID IconOf(int kind) {
  switch (kind) {
    case kMessageBoxInformation:
      return wxART_INFORMATION;
    case kMessageBoxWarning:
      return wxART_WARNING;
    case kMessageBoxQuestion:
      return wxART_QUESTION;
    default:
      return wxART_ERROR;
  }
}

// Template positions are in dialog units, which depend on the dialog's current font. The result is
// right only once the constructor has set that font; the same holds for SizeOf.
wxPoint PixelsOf(wxWindow& dialog, const TemplateControl& control) {
  return dialog.ConvertDialogToPixels(wxPoint(control.x, control.y));
}

wxSize SizeOf(wxWindow& dialog, const TemplateControl& control) {
  return dialog.ConvertDialogToPixels(wxSize(control.width, control.height));
}

}  // namespace

// The 0 for an unknown kind passes through ExeText and becomes an empty caption.
std::uint32_t DetailsBoxCaptionId(int kind) {
  switch (kind) {
    case kMessageBoxError:
      return IDS_EXE_CAPTION_ERROR;
    case kMessageBoxInformation:
      return IDS_EXE_CAPTION_INFORMATION;
    case kMessageBoxWarning:
      return IDS_EXE_CAPTION_WARNING;
    case kMessageBoxQuestion:
      return IDS_EXE_CAPTION_OPTION;
    default:
      return 0;
  }
}

std::uint32_t StandardBoxCaptionId(int kind) {
  switch (kind) {
    case kMessageBoxError:
    case kMessageBoxInformation:
    case kMessageBoxWarning:
    case kMessageBoxQuestion:
      return IDS_WINDOW_TITLE;
    default:
      return 0;
  }
}

// Every button text is filled in whatever the kind, because the constructor labels all five
// buttons and LayOut decides afterwards which ones are visible.
MessageBoxTexts DetailsBoxTexts(CStResource* resource, int kind) {
  MessageBoxTexts texts;
  texts.caption = ExeText(resource, DetailsBoxCaptionId(kind));
  texts.ok = ExeText(resource, IDS_EXE_OK);
  texts.yes = ExeText(resource, IDS_EXE_YES);
  texts.no = ExeText(resource, IDS_EXE_NO);
  texts.fold = ExeText(resource, IDS_EXE_DETAILS_FOLD);
  texts.unfold = ExeText(resource, IDS_EXE_DETAILS_UNFOLD);
  return texts;
}

// Unlike ExeText there is no fallback to the English tables: without a resource manager the
// caption stays empty.
std::wstring StandardBoxCaption(CStResource* resource, int kind) {
  std::wstring caption;
  const std::uint32_t id = StandardBoxCaptionId(kind);
  if (resource != nullptr && id != 0) resource->LoadText(id, caption, false);
  return caption;
}

long StandardBoxStyle(int kind) {
  switch (kind) {
    case kMessageBoxError:
      return wxOK | wxICON_ERROR;
    case kMessageBoxInformation:
      return wxOK | wxICON_INFORMATION;
    case kMessageBoxWarning:
      return wxOK | wxICON_WARNING;
    case kMessageBoxQuestion:
      return wxYES_NO | wxICON_QUESTION;
    default:
      // Without the flag the toolkit would choose an icon itself.
      return wxOK | wxICON_NONE;
  }
}

int ShowMessageBox(CStResource* resource, int kind, const std::wstring& text, const std::wstring& details,
                   wxWindow* owner) {
  if (details.empty()) return ShowSimpleMessageBox(resource, kind, text, owner);
  CStMessageBox box(owner, kind, DetailsBoxTexts(resource, kind), text, details);
  const int answer = box.ShowModal();
  // The three known answers pass straight through. Any other modal code, such as one from the
  // toolkit itself, is replaced by the box's stored result, which starts as 1 (OK).
  if (answer == kMessageBoxResultOk || answer == kMessageBoxResultYes || answer == kMessageBoxResultNo) return answer;
  return box.Result();
}

int ShowSimpleMessageBox(CStResource* resource, int kind, const std::wstring& text, wxWindow* owner) {
  wxMessageDialog box(owner, ToWx(text), ToWx(StandardBoxCaption(resource, kind)), StandardBoxStyle(kind));
  // The toolkit's ids differ from the 1, 6 and 7 that callers expect, so each is translated here.
  switch (box.ShowModal()) {
    case wxID_YES:
      return kMessageBoxResultYes;
    case wxID_NO:
      return kMessageBoxResultNo;
    case wxID_OK:
      return kMessageBoxResultOk;
    default:
      // Closed without an answer: a question counts as declined.
      return kind == kMessageBoxQuestion ? kMessageBoxResultNo : kMessageBoxResultOk;
  }
}

// The dialog's own font on the screen.
class CStMessageBox::FontMeasurer : public TextMeasurer {
 public:
  // Keeps only a reference, so the window must outlive the measurer. LayOut uses it as a temporary
  // for a single call.
  explicit FontMeasurer(const wxWindow& window) : window_(window) {}
  PixelSize Extent(const std::wstring& characters) const override {
    int width = 0;
    int height = 0;
    window_.GetTextExtent(ToWx(characters), &width, &height);
    return {width, height};
  }
  // Tab stops stand every eight average characters.
  int TabWidth() const override { return 8 * window_.GetCharWidth(); }

 private:
  const wxWindow& window_;
};

CStMessageBox::CStMessageBox(wxWindow* owner, int kind, const MessageBoxTexts& texts, const std::wstring& text,
                             const std::wstring& details, int pointSize) {
  const DialogTemplate& dialog = MessageBoxTemplate();
  Create(owner, wxID_ANY, ToWx(texts.caption), wxDefaultPosition, wxDefaultSize,
         wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
  // The template's font sets the dialog unit: it comes before any conversion.
  SetFont(wxFontInfo(pointSize > 0 ? pointSize : dialog.fontPointSize)
              .Family(wxFONTFAMILY_SWISS)
              .FaceName(Utf8ToWx(dialog.fontFace)));
  // A provisional size from the template; LayOut replaces it with the folded size.
  SetClientSize(ConvertDialogToPixels(wxSize(dialog.width, dialog.height)));
  // Fills the control pointers. The code below uses them without null checks, so the template has
  // to contain all five buttons, the icon, both texts and the line.
  CreateControls();

  ok_->SetLabel(ToWx(texts.ok));
  yes_->SetLabel(ToWx(texts.yes));
  no_->SetLabel(ToWx(texts.no));
  fold_->SetLabel(ToWx(texts.fold));
  unfold_->SetLabel(ToWx(texts.unfold));
  LayOut(kind, text, details);

  // Button events travel up from the button to the dialog, so binding by id here is enough.
  for (int id : {kMessageBoxOkId, kMessageBoxYesId, kMessageBoxNoId}) {
    Bind(wxEVT_BUTTON, &CStMessageBox::OnAnswer, this, id);
  }
  for (int id : {kMessageBoxUnfoldId, kMessageBoxFoldId}) {
    Bind(wxEVT_BUTTON, &CStMessageBox::OnDetailsButton, this, id);
  }
  Bind(wxEVT_CLOSE_WINDOW, &CStMessageBox::OnClose, this);
  Bind(wxEVT_CHAR_HOOK, &CStMessageBox::OnCharHook, this);
  // Comes after LayOut, so that the final folded size is what gets centred.
  CentreOnParent();
}

void CStMessageBox::CreateControls() {
  // The toolkit takes the Tab order from the order of creation, so the order of the template's
  // entries matters.
  for (const TemplateControl& control : MessageBoxTemplate().controls) {
    const wxPoint position = PixelsOf(*this, control);
    const wxSize size = SizeOf(*this, control);
    switch (control.type) {
      case TemplateControlType::kDefaultButton:
      case TemplateControlType::kButton: {
        auto* button = new wxButton(this, control.id, wxEmptyString, position, size);
        if (control.type == TemplateControlType::kDefaultButton) button->SetDefault();
        if (control.id == kMessageBoxOkId) ok_ = button;
        if (control.id == kMessageBoxYesId) yes_ = button;
        if (control.id == kMessageBoxNoId) no_ = button;
        if (control.id == kMessageBoxFoldId) fold_ = button;
        if (control.id == kMessageBoxUnfoldId) unfold_ = button;
        break;
      }
      case TemplateControlType::kIcon:
        icon_ = new wxStaticBitmap(this, control.id, wxNullBitmap, position, size);
        break;
      case TemplateControlType::kLeftText: {
        // Without wxST_NO_AUTORESIZE, setting the label would resize the control to its text and
        // undo the rectangle that LayOut gave it.
        auto* label =
            new wxStaticText(this, control.id, wxEmptyString, position, size, wxALIGN_LEFT | wxST_NO_AUTORESIZE);
        if (control.id == kMessageBoxTextId) text_ = label;
        if (control.id == kMessageBoxDetailsId) details_ = label;
        break;
      }
      case TemplateControlType::kLine:
        separator_ = new wxStaticLine(this, control.id, position, size, wxLI_HORIZONTAL);
        break;
      case TemplateControlType::kCentredText:
      case TemplateControlType::kFrame:
      case TemplateControlType::kProgress:
        // Not controls of a message box.
        break;
    }
  }
}

void CStMessageBox::LayOut(int kind, const std::wstring& text, const std::wstring& details) {
  MessageBoxLayoutInput input;
  input.kind = kind;
  input.text = text;
  input.details = details;
  const wxSize screen = wxGetDisplaySize();
  input.screenWidth = screen.GetWidth();
  input.screenHeight = screen.GetHeight();
  // The icon and button sizes are read from the created controls, so they are already in pixels.
  // The OK button's size stands for all buttons.
  input.icon = {icon_->GetSize().GetWidth(), icon_->GetSize().GetHeight()};
  input.button = {ok_->GetSize().GetWidth(), ok_->GetSize().GetHeight()};
  // The layout is stored because Fold and Unfold need its two window sizes later.
  layout_ = LayOutMessageBox(input, FontMeasurer(*this));

  icon_->SetSize(ToRect(layout_.icon));
  text_->SetSize(ToRect(layout_.text));
  details_->SetSize(ToRect(layout_.details));
  separator_->SetSize(ToRect(layout_.separator));

  // Asked for at the size set just above. If the art provider has no picture, the icon control
  // stays blank.
  const wxBitmap picture = wxArtProvider::GetBitmap(IconOf(kind), wxART_MESSAGE_BOX, icon_->GetSize());
  if (picture.IsOk()) icon_->SetBitmap(picture);

  ShowButton(ok_, layout_.okShown);
  ShowButton(yes_, layout_.yesNoShown);
  ShowButton(no_, layout_.yesNoShown);
  ShowButton(unfold_, layout_.detailsButtonShown);
  // The box opens folded, which matches the initial false of unfolded_.
  ShowButton(fold_, false);
  if (layout_.okShown) ok_->SetSize(ToRect(layout_.ok));
  if (layout_.yesNoShown) {
    yes_->SetSize(ToRect(layout_.yes));
    no_->SetSize(ToRect(layout_.no));
  }
  // Both details buttons share one rectangle and only one is visible at a time, so swapping them
  // looks like a single button changing its caption.
  fold_->SetSize(ToRect(layout_.detailsButton));
  unfold_->SetSize(ToRect(layout_.detailsButton));

  // The line and the details are never hidden: the folded client size decides how much of the
  // dialog can be seen.
  SetClientSize(layout_.folded.width, layout_.folded.height);
  // SetLabelText shows an ampersand as it is; with SetLabel, "A & B" would have its ampersand read
  // as a shortcut mark.
  text_->SetLabelText(ToWx(text));
  details_->SetLabelText(ToWx(details));
}

// A hidden button is disabled as well, so it cannot be triggered while out of sight.
void CStMessageBox::ShowButton(wxWindow* button, bool shown) {
  button->Show(shown);
  button->Enable(shown);
}

void CStMessageBox::Unfold() {
  SetClientSize(layout_.unfolded.width, layout_.unfolded.height);
  ShowButton(fold_, true);
  ShowButton(unfold_, false);
  unfolded_ = true;
  // The button that had been clicked is now hidden, so the focus moves to its counterpart and the
  // keyboard can fold the box again.
  fold_->SetFocus();
}

void CStMessageBox::Fold() {
  SetClientSize(layout_.folded.width, layout_.folded.height);
  ShowButton(unfold_, true);
  ShowButton(fold_, false);
  unfolded_ = false;
  unfold_->SetFocus();
}

// Returns the stored pointer, which is also null if the template had no control with that id.
wxWindow* CStMessageBox::Control(int id) const {
  switch (id) {
    case kMessageBoxOkId:
      return ok_;
    case kMessageBoxYesId:
      return yes_;
    case kMessageBoxNoId:
      return no_;
    case kMessageBoxFoldId:
      return fold_;
    case kMessageBoxUnfoldId:
      return unfold_;
    case kMessageBoxIconId:
      return icon_;
    case kMessageBoxTextId:
      return text_;
    case kMessageBoxDetailsId:
      return details_;
    case kMessageBoxSeparatorId:
      return separator_;
    default:
      return nullptr;
  }
}

void CStMessageBox::OnAnswer(wxCommandEvent& event) {
  // The control's id is itself the result, so the ids of the answer buttons and the result
  // constants must stay equal.
  result_ = event.GetId();
  Finish();
}

void CStMessageBox::OnDetailsButton(wxCommandEvent& event) {
  // Only the two details ids are bound to this handler, so anything else here is the fold button.
  if (event.GetId() == kMessageBoxUnfoldId) {
    Unfold();
  } else {
    Fold();
  }
}

// The close box: the result stays what it is, 1 unless a button said more.
void CStMessageBox::OnClose(wxCloseEvent&) { Finish(); }

void CStMessageBox::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE) {
    // Escape takes the same path as the close box, through OnClose, and leaves the result
    // unchanged. Returning without Skip keeps the key from the toolkit's own Escape handling.
    Close();
    return;
  }
  // Without this, Tab, Enter and the button shortcuts would stop working.
  event.Skip();
}

void CStMessageBox::Finish() {
  // EndModal is valid only while a modal loop runs. A box shown modelessly is hidden instead, with
  // its return code set so that it can still be read.
  if (IsModal()) {
    EndModal(result_);
  } else {
    SetReturnCode(result_);
    Hide();
  }
}
