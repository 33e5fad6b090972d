// The message boxes of the window front-end. A message without details is
// shown in the toolkit's standard message box; one with details in
// CStMessageBox, the program's own dialog: an icon, the main text, the
// buttons of its kind and a "Details" button that unfolds the details below
// a line. The dialog sizes itself to its texts (message_box_layout.h).
#pragma once

// The program's headers come before the toolkit's: the toolkit defines TRUE
// and FALSE as macros, which must not meet the platform's constants of those
// names (pulled in here by the message-box kinds).
#include "app/st_updater_app.h"
#include "app/window/message_box_layout.h"

#include <wx/dialog.h>

#include <cstdint>
#include <string>

class CStResource;
class wxButton;
class wxStaticBitmap;
class wxStaticLine;
class wxStaticText;

// What a box returns: the id of the button that closed it.
inline constexpr int kMessageBoxResultOk = 1;
inline constexpr int kMessageBoxResultYes = 6;
inline constexpr int kMessageBoxResultNo = 7;

// The texts of the details box: its caption and its buttons' captions, from
// the executable's own tables in the application's language.
struct MessageBoxTexts {
  std::wstring caption;
  std::wstring ok, yes, no;
  std::wstring fold, unfold;  // "&Details «" and "&Details »"
};

// The string id of the details box's caption for a kind; 0: no caption.
std::uint32_t DetailsBoxCaptionId(int kind);
// The string id of the standard box's caption for a kind (the main window's
// title); 0: no caption.
std::uint32_t StandardBoxCaptionId(int kind);
// resource may be null: the English tables then give the texts, and the
// standard box has no caption.
MessageBoxTexts DetailsBoxTexts(CStResource* resource, int kind);
std::wstring StandardBoxCaption(CStResource* resource, int kind);
// The standard box's icon and buttons for a kind (wxMessageDialog styles).
long StandardBoxStyle(int kind);

// The one way the window front-end shows a message: the standard box when
// the details are empty, the details box otherwise. Returns 1 (OK), 6 (Yes)
// or 7 (No). owner may be null.
int ShowMessageBox(CStResource* resource, int kind, const std::wstring& text, const std::wstring& details,
                   wxWindow* owner);
int ShowSimpleMessageBox(CStResource* resource, int kind, const std::wstring& text, wxWindow* owner);

class CStMessageBox : public wxDialog {
 public:
  // pointSize: the size of the template's font, which sets the dialog unit
  // (0: the template's own size).
  CStMessageBox(wxWindow* owner, int kind, const MessageBoxTexts& texts, const std::wstring& text,
                const std::wstring& details, int pointSize = 0);

  // 1 until a button of the box stores its own id.
  int Result() const { return result_; }
  const MessageBoxLayout& Layout() const { return layout_; }
  bool Unfolded() const { return unfolded_; }
  // What the details buttons do.
  void Unfold();
  void Fold();

  // The control of the box with a template id (kMessageBox…Id); null for
  // any other id.
  wxWindow* Control(int id) const;

 private:
  class FontMeasurer;

  void CreateControls();
  void LayOut(int kind, const std::wstring& text, const std::wstring& details);
  void ShowButton(wxWindow* button, bool shown);
  void OnAnswer(wxCommandEvent& event);
  void OnDetailsButton(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void Finish();

  int result_ = kMessageBoxResultOk;
  bool unfolded_ = false;
  MessageBoxLayout layout_;
  wxButton* ok_ = nullptr;
  wxButton* yes_ = nullptr;
  wxButton* no_ = nullptr;
  wxButton* fold_ = nullptr;
  wxButton* unfold_ = nullptr;
  wxStaticBitmap* icon_ = nullptr;
  wxStaticText* text_ = nullptr;
  wxStaticText* details_ = nullptr;
  wxStaticLine* separator_ = nullptr;
};
