/*
 * Checks a message box from its arithmetic up to the running dialog. The first tests feed a
 * measurer with fixed cells to the line splitting, block measuring and layout code, so each
 * expected pixel can be worked out by hand. The next ones compare captions, button texts and
 * styles by kind and language. The rest build the real dialog, work out the same rules again from
 * its own font and compare them with the control rectangles. The last group runs modal boxes,
 * where a registered hook either answers the dialog at once or acts on it from inside its event
 * loop. The dialog tests need a live wxTheApp and a display.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/exe_strings.h"
#include "app/st_resource.h"
#include "app/st_updater_app.h"
#include "app/window/message_box_layout.h"
#include "app/window/message_box_template.h"
#include "app/window/st_message_box.h"
#include "app/window/wx_text.h"
#include "core/st_config_info.h"
#include "core/string_ids.h"
#include "platform/files.h"
#include "updater/st_updater.h"

// After the program's headers: the toolkit's TRUE and FALSE macros would
// meet the platform's constants.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/image.h>

namespace {

// A font of fixed cells: every character 8 pixels wide and 16 high; a tab
// adds eight cells.
class CellMeasurer : public TextMeasurer {
 public:
  // An empty string has no height here, so the row of 16 expected for an empty text has to come
  // from the block itself. Tabs are not looked for: the callers measure the characters without
  // them and add TabWidth for each.
  PixelSize Extent(const std::wstring& characters) const override {
    return {static_cast<int>(characters.size()) * 8, characters.empty() ? 0 : 16};
  }
  int TabWidth() const override { return 64; }
};

// n must not be negative, since the cast would turn it into a huge length.
std::wstring Repeat(wchar_t c, int n) { return std::wstring(static_cast<std::size_t>(n), c); }

// ---- The texts as blocks of lines ----

TEST(MessageBoxLines, TextsAreCutAfterEachLineFeedKeepingIt) {
  struct Case {
    std::wstring text;
    std::vector<std::wstring> lines;
  };
  // A line feed ends its line and opens no new one, so "one\n" is one line and "\n\n" is two. The
  // empty text still gives one empty line, so a block has a row to measure.
  const Case cases[] = {
      {L"", {L""}},
      {L"one", {L"one"}},
      {L"one\n", {L"one\n"}},
      {L"\n", {L"\n"}},
      {L"one\ntwo", {L"one\n", L"two"}},
      {L"one\ntwo\nthree\n", {L"one\n", L"two\n", L"three\n"}},
      {L"one\n\nthree", {L"one\n", L"\n", L"three"}},
      {L"\n\n", {L"\n", L"\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TextBlock::SplitLines(c.text), c.lines) << FromWx(ToWx(c.text));
}

// The positions are indexes into the text as given, not into the text with its tabs removed. In
// "a\tb\t\tc\n" the tabs stand at 1, 3 and 4; counted in "abc\n" they would be 1, 2 and 2.
TEST(MessageBoxLines, TabsAreTakenOutAndTheirPlacesKept) {
  const CStLine tabbed(L"a\tb\t\tc\n");
  EXPECT_EQ(tabbed.Characters(), L"abc\n");
  EXPECT_EQ(tabbed.Visible(), L"abc");
  ASSERT_EQ(tabbed.TabCount(), 3u);
  // The list of positions is null for a line without tabs, so this must stop the test before the
  // loop reads through the pointer.
  ASSERT_NE(tabbed.TabPositions(), nullptr);
  const std::int32_t expected[] = {1, 3, 4};
  for (std::uint32_t i = 0; i < 3; ++i) {
    // Starts at a value that is no valid position, so a GetAt that reports success without writing
    // its result cannot pass.
    std::int32_t position = -1;
    EXPECT_EQ(tabbed.TabPositions()->GetAt(i, position), ST_OK);
    EXPECT_EQ(position, expected[i]) << i;
  }
  const CStLine plain(L"plain\r\n");
  EXPECT_EQ(plain.TabCount(), 0u);
  EXPECT_EQ(plain.TabPositions(), nullptr);
  // Visible drops the carriage return together with the line feed.
  EXPECT_EQ(plain.Visible(), L"plain");
}

TEST(MessageBoxLines, BlocksAreMeasuredWithTabsAndTheThreeFifthsLimit) {
  // Cells of 8 × 16; a tab 64. On a 1280 pixel screen the limit is 768 and a
  // wrapped line beside a 32 pixel icon is 768 − 32 − 45 = 691 wide.
  struct Case {
    const char* name;
    std::wstring text;
    int screenWidth;
    int iconWidth;
    std::uint32_t lines;
    int width;
    int height;
  };
  // Rows are the line's width divided by the wrap width, rounded up: 300 cells are 2400 pixels,
  // and 2400 / 691 gives 4 rows, 64 high. A line is compared with the limit of 768 first, so 96
  // cells (768) stay whole while 97 (776) wrap. Ninety cells and a tab make 720 + 64 = 784 and
  // wrap as well. On the 50 pixel screen the limit is 30, less than the margins, so the width is
  // held at 1 and 40 pixels of text take 40 rows.
  const Case cases[] = {
      {"empty text: one empty row", L"", 1280, 32, 1, 0, 16},
      {"one row", L"Hello", 1280, 32, 1, 40, 16},
      {"a final line feed adds no line", L"Hello\n", 1280, 32, 1, 40, 16},
      {"three lines, the last ending in a line feed", L"one\ntwo\nthree\n", 1280, 32, 3, 40, 48},
      {"an empty line in the middle is a row", L"one\n\nthree", 1280, 32, 3, 40, 48},
      {"tabs count eight cells each", L"a\tb\tc", 1280, 32, 1, 3 * 8 + 2 * 64, 16},
      {"a lone tab", L"\t", 1280, 32, 1, 64, 16},
      {"exactly at the limit stays one row", Repeat(L'x', 96), 1280, 32, 1, 768, 16},
      {"one cell over the limit wraps into two rows", Repeat(L'x', 97), 1280, 32, 1, 691, 32},
      {"a long line counts the rows it needs", Repeat(L'x', 300), 1280, 32, 1, 691, 64},
      {"the details have no icon beside them", Repeat(L'x', 97), 1280, 0, 1, 723, 32},
      {"tabs push a line over the limit", Repeat(L'x', 90) + L"\t", 1280, 32, 1, 691, 32},
      // 1024 / 5 × 3 = 612, not 1024 × 3 / 5 = 614: 77 cells (616) wrap.
      {"the limit is taken in integer steps", Repeat(L'x', 77), 1024, 32, 1, 612 - 32 - 45, 32},
      {"several blocks: the widest line and the sum of the rows", L"short\n" + Repeat(L'x', 97) + L"\nmiddle line",
       1280, 32, 3, 691, 16 + 32 + 16},
      // Too narrow for icon and margins: one pixel per row, no division by zero.
      {"a screen narrower than the margins", L"abcde", 50, 32, 1, 1, 40 * 16},
  };
  const CellMeasurer cells;
  for (const Case& c : cases) {
    const TextBlock block(c.text, cells, c.screenWidth, 1024, c.iconWidth);
    // A wrapped line still counts as one line here; its extra rows show up only in the height.
    EXPECT_EQ(block.Lines().GetCount(), c.lines) << c.name;
    EXPECT_EQ(block.Width(), c.width) << c.name;
    EXPECT_EQ(block.Height(), c.height) << c.name;
  }
}

// ---- The layout in pixels ----

MessageBoxLayoutInput Input(int kind, std::wstring text, std::wstring details) {
  // The layout tests share this screen, icon and button, and their expected numbers rest on them:
  // the text starts at 15 + 32 + 15 = 62, the icon ends at 15 + 32 = 47, and a button with its gap
  // of 4 takes 90. Changing a value here means working those numbers out again.
  MessageBoxLayoutInput input;
  input.kind = kind;
  input.text = std::move(text);
  input.details = std::move(details);
  input.screenWidth = 1280;
  input.screenHeight = 1024;
  input.icon = {32, 32};
  input.button = {86, 23};
  return input;
}

TEST(MessageBoxLayoutRules, OneRowIsCentredOnTheIconAndTheRestFollowsFromIt) {
  // The text ends at 62 + 40 = 102, so text and margin need 117, but the button row needs 206 and
  // sets the window's width. The separator keeps to the 117 of the text and does not follow the
  // buttons.
  const MessageBoxLayout layout = LayOutMessageBox(Input(kMessageBoxError, L"Hello", L"x"), CellMeasurer());
  EXPECT_EQ(layout.icon, (PixelRect{15, 15, 32, 32}));
  EXPECT_EQ(layout.text, (PixelRect{62, 32 / 2 - 16 / 2 + 15, 40, 16}));
  // Below the icon (47): buttons at 47 + 15, the line at 47 + 23 + 30, the
  // details at 47 + 23 + 46.
  EXPECT_EQ(layout.separator, (PixelRect{0, 100, 102 + 15, 1}));
  EXPECT_EQ(layout.details, (PixelRect{15, 116, 8, 16}));
  // OK and the details button: 2 × 90 = 180 wide, W = 180 + 26 = 206.
  EXPECT_EQ(layout.buttonCount, 2);
  // (206 - 180 + 4) / 2 = 15, which puts the details button at 15 + 90 = 105.
  EXPECT_EQ(layout.ok, (PixelRect{(206 - 180 + 4) / 2, 62, 86, 23}));
  EXPECT_EQ(layout.detailsButton, (PixelRect{15 + 90, 62, 86, 23}));
  // Folded, the window ends right under the separator: 100 + 1. Unfolded, it ends 15 below the
  // details, whose bottom is 116 + 16 = 132.
  EXPECT_EQ(layout.folded, (PixelSize{206, 101}));
  EXPECT_EQ(layout.unfolded, (PixelSize{206, 132 + 15}));
  EXPECT_EQ(layout.textRowHeight, 16);
}

TEST(MessageBoxLayoutRules, TextPlacesByRows) {
  struct Case {
    const char* name;
    std::wstring text;
    PixelRect textRect;
    int buttonsY;  // below the text or the icon, whichever is lower, plus 15
  };
  const Case cases[] = {
      {"one row, centred", L"Hello", {62, 23, 40, 16}, 47 + 15},
      {"two rows start at 15", L"Hello\nWorld", {62, 15, 40, 32}, 47 + 15},
      {"three rows reach below the icon", L"a\nb\nc", {62, 15, 8, 48}, 63 + 15},
      {"a wrapped line is two rows", Repeat(L'x', 97), {62, 15, 691, 32}, 47 + 15},
      {"an empty text is one row", L"", {62, 23, 0, 16}, 47 + 15},
  };
  for (const Case& c : cases) {
    // For three rows the text ends at 15 + 48 = 63, below the icon's 47. The buttons then stand at
    // 78, the separator at 63 + 23 + 30 = 116 and the folded height is 117. The checks below
    // derive everything from buttonsY, so a case needs only that one number.
    const MessageBoxLayout layout = LayOutMessageBox(Input(kMessageBoxWarning, c.text, L"d"), CellMeasurer());
    EXPECT_EQ(layout.text, c.textRect) << c.name;
    EXPECT_EQ(layout.ok.y, c.buttonsY) << c.name;
    EXPECT_EQ(layout.separator.y, c.buttonsY - 15 + 23 + 30) << c.name;
    EXPECT_EQ(layout.folded.height, layout.separator.Bottom()) << c.name;
    EXPECT_EQ(layout.unfolded.height, layout.details.Bottom() + 15) << c.name;
    EXPECT_EQ(layout.unfolded.width, layout.folded.width) << c.name;
  }
}

TEST(MessageBoxLayoutRules, ButtonsByKindAreCentredAsOneRow) {
  struct Case {
    const char* name;
    int kind;
    std::wstring details;
    bool ok, yesNo, detailsButton;
    int count;
  };
  const Case cases[] = {
      {"error with details", kMessageBoxError, L"d", true, false, true, 2},
      {"error without details", kMessageBoxError, L"", true, false, false, 1},
      {"plain error", kMessageBoxPlainError, L"d", true, false, true, 2},
      {"information", kMessageBoxInformation, L"d", true, false, true, 2},
      {"warning", kMessageBoxWarning, L"d", true, false, true, 2},
      {"question with details", kMessageBoxQuestion, L"d", false, true, true, 3},
      {"question without details", kMessageBoxQuestion, L"", false, true, false, 2},
  };
  for (const Case& c : cases) {
    const MessageBoxLayout layout = LayOutMessageBox(Input(c.kind, L"Hello", c.details), CellMeasurer());
    EXPECT_EQ(layout.okShown, c.ok) << c.name;
    EXPECT_EQ(layout.yesNoShown, c.yesNo) << c.name;
    EXPECT_EQ(layout.detailsButtonShown, c.detailsButton) << c.name;
    ASSERT_EQ(layout.buttonCount, c.count) << c.name;
    // Collected in the order expected from left to right: OK or Yes and No first, the details
    // button last. The position checks below depend on this order.
    std::vector<PixelRect> row;
    if (c.ok) row.push_back(layout.ok);
    if (c.yesNo) row.insert(row.end(), {layout.yes, layout.no});
    if (c.detailsButton) row.push_back(layout.detailsButton);
    const int width = layout.folded.width;
    // One button needs 90 + 26 = 116, so the text's 117 wins; two buttons need 206 and three need
    // 296.
    EXPECT_EQ(width, std::max(c.count * 90 + 26, 62 + 40 + 15)) << c.name;  // the row, or the text
    // Each 90 includes a gap of 4, also behind the last button, where nothing follows. Adding 4
    // before halving takes that gap out of the centring. A single button in a width of 117 gets x
    // = 31 / 2 = 15 and leaves 16 on its right, which is why the check for centring below allows a
    // difference of one.
    EXPECT_EQ(row.front().x, (width - c.count * 90 + 4) / 2) << c.name;
    for (std::size_t i = 1; i < row.size(); ++i) {
      EXPECT_EQ(row[i].x, row[i - 1].x + 90) << c.name;
      EXPECT_EQ(row[i].y, row[0].y) << c.name;
    }
    // Centred: the margins left and right of the row differ by at most one.
    EXPECT_LE(std::abs(row.front().x - (width - row.back().Right())), 1) << c.name;
  }
}

TEST(MessageBoxLayoutRules, TheWidestPartSetsTheWidth) {
  // Details wider than the main text and the buttons.
  const MessageBoxLayout wideDetails =
      LayOutMessageBox(Input(kMessageBoxError, L"Hi", Repeat(L'd', 60)), CellMeasurer());
  // 60 cells of 8 pixels are 480, well under the limit of 768, so nothing wraps and the widths
  // simply add up.
  EXPECT_EQ(wideDetails.details.width, 480);
  EXPECT_EQ(wideDetails.folded.width, 15 + 480 + 15);
  EXPECT_EQ(wideDetails.separator.width, 15 + 480 + 15);
  // The buttons stay centred in the wider window: (510 - 180 + 4) / 2 = 167.
  EXPECT_EQ(wideDetails.ok.x, (510 - 180 + 4) / 2);
  // A main text wider than both.
  const MessageBoxLayout wideText = LayOutMessageBox(Input(kMessageBoxError, Repeat(L't', 60), L"d"), CellMeasurer());
  // The text starts behind the icon at 62, so the same 480 pixels need 557 here, against 510 for
  // the details.
  EXPECT_EQ(wideText.folded.width, 62 + 480 + 15);
  EXPECT_EQ(wideText.separator.width, 62 + 480 + 15);
}

// ---- Captions, button texts and the standard box's style ----

std::string BinFolder() {
  // Gives the folder of the running test program, which the tests hand to CStResource. The string
  // is built from the returned length, so it does not depend on a terminator in the buffer.
  char path[4096];
  const auto n = plat::GetModuleFileNameA(nullptr, path, sizeof path);
  return std::filesystem::path(std::string(path, n)).parent_path().string();
}

// The order of the members matters: updater is constructed with the address of config, so config
// has to be declared first. It is then also destroyed last.
class MessageBoxTextsTest : public ::testing::Test {
 protected:
  CStConfigInfo config;
  CStUpdater updater{&config};
};

TEST_F(MessageBoxTextsTest, CaptionsAndButtonsComeFromTheExecutablesTables) {
  struct Case {
    std::uint16_t language;
    int kind;
    const wchar_t* caption;
    const wchar_t* ok;
    const wchar_t* yes;
    const wchar_t* no;
  };
  // The languages are Windows language identifiers: 0x0409 is English, 0x0407 German, 0x040C
  // French and 0x0C0A Spanish. The button texts depend on the language alone, so the English rows
  // repeat them for each kind.
  const Case cases[] = {
      {0x0409, kMessageBoxError, L"Error", L"&OK", L"&Yes", L"&No"},
      {0x0409, kMessageBoxPlainError, L"", L"&OK", L"&Yes", L"&No"},
      {0x0409, kMessageBoxInformation, L"Information", L"&OK", L"&Yes", L"&No"},
      {0x0409, kMessageBoxWarning, L"Warning", L"&OK", L"&Yes", L"&No"},
      {0x0409, kMessageBoxQuestion, L"Option", L"&OK", L"&Yes", L"&No"},
      {0x0407, kMessageBoxError, L"Fehler", L"&OK", L"&Ja", L"&Nein"},
      {0x0407, kMessageBoxWarning, L"Warnung", L"&OK", L"&Ja", L"&Nein"},
      {0x040C, kMessageBoxInformation, L"Informations", L"&OK", L"&Oui", L"&Non"},
      {0x0C0A, kMessageBoxQuestion, L"Opci\u00f3n", L"&Aceptar", L"&S\u00ed", L"&No"},
  };
  for (const Case& c : cases) {
    CStResource resource(&config, c.language, BinFolder());
    // A resource that did not load ends the test here, before its texts are compared.
    ASSERT_EQ(resource.GetStatus(), ST_OK) << c.language;
    const MessageBoxTexts texts = DetailsBoxTexts(&resource, c.kind);
    EXPECT_EQ(texts.caption, c.caption) << c.language << " " << c.kind;
    EXPECT_EQ(texts.ok, c.ok) << c.language;
    EXPECT_EQ(texts.yes, c.yes) << c.language;
    EXPECT_EQ(texts.no, c.no) << c.language;
    // The two details captions are compared with the string lookup instead of literals. That alone
    // would pass if both lookups came back empty, so the last check also requires the two to
    // differ.
    std::wstring fold, unfold;
    ExeStringFor(c.language, IDS_EXE_DETAILS_FOLD, &fold);
    ExeStringFor(c.language, IDS_EXE_DETAILS_UNFOLD, &unfold);
    EXPECT_EQ(texts.fold, fold) << c.language;
    EXPECT_EQ(texts.unfold, unfold) << c.language;
    EXPECT_NE(texts.fold, texts.unfold) << c.language;
  }
}

TEST_F(MessageBoxTextsTest, TheStandardBoxIsTitledWithTheMainWindowsTitle) {
  CStResource resource(&config, 0x0409, BinFolder());
  ASSERT_EQ(resource.GetStatus(), ST_OK);
  for (int kind : {int{kMessageBoxError}, int{kMessageBoxInformation}, int{kMessageBoxWarning}, kMessageBoxQuestion}) {
    // The details box names the kind in its caption, while the standard box carries one title for
    // these four kinds. Only the plain error has no title at all.
    EXPECT_EQ(StandardBoxCaption(&resource, kind), L"Kivo tumbra Reset Utility") << kind;
  }
  EXPECT_EQ(StandardBoxCaption(&resource, kMessageBoxPlainError), L"");
  // Without a resource manager the executable's English texts remain.
  EXPECT_EQ(StandardBoxCaption(nullptr, kMessageBoxError), L"");
  // The two boxes differ without a resource: the standard box loses its title, but the details box
  // still finds a caption for the kind.
  EXPECT_EQ(DetailsBoxTexts(nullptr, kMessageBoxWarning).caption, L"Warning");
  EXPECT_EQ(DetailsBoxTexts(nullptr, kMessageBoxWarning).ok, L"&OK");
}

TEST(MessageBoxStyle, TheStandardBoxShowsTheIconAndButtonsOfItsKind) {
  struct Case {
    int kind;
    long style;
  };
  // The question is the one kind with Yes and No in place of OK.
  const Case cases[] = {
      {kMessageBoxError, wxOK | wxICON_ERROR},
      {kMessageBoxPlainError, wxOK | wxICON_NONE},
      {kMessageBoxInformation, wxOK | wxICON_INFORMATION},
      {kMessageBoxWarning, wxOK | wxICON_WARNING},
      {kMessageBoxQuestion, wxYES_NO | wxICON_QUESTION},
      {99, wxOK | wxICON_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(StandardBoxStyle(c.kind), c.style) << c.kind;
  // 99 stands for a value that is no kind. It gets the same style as the plain error, OK without
  // an icon, and 0 as the id of a caption that does not exist.
  EXPECT_EQ(DetailsBoxCaptionId(99), 0u);
  EXPECT_EQ(StandardBoxCaptionId(99), 0u);
}

// ---- The real dialog on the virtual display ----

// Lets the toolkit and the X server finish what is pending (mapping,
// configure events, drawing), without waiting on the clock.
void Settle() {
  // Handling one event can queue others, such as a resize that leads to a repaint, so a single
  // pass may not be enough. The fixed number of rounds also keeps this from looping forever if
  // events keep coming.
  for (int i = 0; i < 20; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
  }
}

// For a child window the rectangle is relative to the dialog's client area, the same coordinates
// the layout uses, so the two can be compared directly.
PixelRect RectOf(const wxWindow* window) {
  const wxRect r = window->GetRect();
  return {r.x, r.y, r.width, r.height};
}

// A box shown without a modal loop, destroyed with the test.
class ShownBox {
 public:
  // Uses the built-in English texts, since no resource is passed. A pointSize of 0 leaves the
  // template's font in place. The constructor returns only after the pending events are handled,
  // so a test can read sizes at once.
  ShownBox(int kind, const std::wstring& text, const std::wstring& details, int pointSize = 0)
      : box_(new CStMessageBox(nullptr, kind, DetailsBoxTexts(nullptr, kind), text, details, pointSize)) {
    box_->Show();
    Settle();
  }
  // Top-level windows are given up through Destroy, not delete: the toolkit frees them later, once
  // events still queued for them can no longer arrive. That is why the box is allocated on the
  // heap.
  ~ShownBox() { box_->Destroy(); }
  // A copy would destroy the same box a second time.
  ShownBox(const ShownBox&) = delete;
  ShownBox& operator=(const ShownBox&) = delete;
  CStMessageBox* operator->() const { return box_; }
  CStMessageBox& operator*() const { return *box_; }

 private:
  CStMessageBox* box_;
};

// The box's own font, measured here by the test.
PixelSize Measure(const wxWindow& window, const std::wstring& text) {
  // Meant for single lines without tabs. Callers take tabs out and add their width themselves, and
  // sum the heights of several lines.
  int width = 0, height = 0;
  window.GetTextExtent(ToWx(text), &width, &height);
  return {width, height};
}

// The parameter is the font's point size.
class RealMessageBox : public ::testing::TestWithParam<int> {};

TEST_P(RealMessageBox, ControlsStandWhereTheRulesPutThemForTheDialogsFont) {
  const int pointSize = GetParam();
  const std::wstring text = L"The player could not be restored.";
  const std::wstring details = L"The system reported:\tAccess is denied.\nSecond line of the details";
  ShownBox box(kMessageBoxError, text, details, pointSize);
  const wxWindow& w = *box;

  // The template's sizes, in this font's dialog units.
  const wxSize icon = box->ConvertDialogToPixels(wxSize(20, 20));
  // Dialog units scale with the dialog's font, so the expected icon and button sizes are converted
  // through the box itself and hold for both parameters.
  const wxSize button = box->ConvertDialogToPixels(wxSize(57, 14));
  const PixelSize row = Measure(w, L"W");
  const PixelSize one = Measure(w, text);
  // The counterpart of the cell measurer's TabWidth: eight average characters of the real font.
  const int tab = 8 * box->GetCharWidth();
  // The tab is left out of the measured string and its width added, as the block does. Either line
  // could be the wider one depending on the font, so both are measured.
  const int detailsWidth = std::max(Measure(w, L"The system reported:Access is denied.").width + tab,
                                    Measure(w, L"Second line of the details").width);
  const int detailsHeight =
      Measure(w, L"The system reported:Access is denied.").height + Measure(w, L"Second line of the details").height;

  const PixelRect iconRect = RectOf(box->Control(kMessageBoxIconId));
  EXPECT_EQ(iconRect, (PixelRect{15, 15, icon.x, icon.y}));
  const PixelRect textRect = RectOf(box->Control(kMessageBoxTextId));
  // The position expected below is the one for a single row centred on the icon. If the text had
  // wrapped, that formula would not apply, so the test stops here.
  ASSERT_EQ(one.height, row.height);
  EXPECT_EQ(textRect, (PixelRect{15 + icon.x + 15, icon.y / 2 - one.height / 2 + 15, one.width, one.height}));
  // The text is centred on the icon and may reach below it in a large font, so the lower of the
  // two edges carries everything underneath.
  const int below = std::max(textRect.Bottom(), iconRect.Bottom());
  const PixelRect detailsRect = RectOf(box->Control(kMessageBoxDetailsId));
  EXPECT_EQ(detailsRect, (PixelRect{15, below + button.y + 46, detailsWidth, detailsHeight}));
  const PixelRect lineRect = RectOf(box->Control(kMessageBoxSeparatorId));
  EXPECT_EQ(lineRect, (PixelRect{0, below + button.y + 30, std::max(textRect.Right(), detailsRect.Right()) + 15, 1}));

  // Two buttons, OK and details, each with its gap of 4. The sums below are those of the fixed
  // cell tests, with 90 replaced by button.x + 4.
  const int rowWidth = 2 * (button.x + 4);
  const int width = std::max({rowWidth + 26, textRect.Right() + 15, detailsRect.Right() + 15});
  const PixelRect okRect = RectOf(box->Control(kMessageBoxOkId));
  EXPECT_EQ(okRect, (PixelRect{(width - rowWidth + 4) / 2, below + 15, button.x, button.y}));
  EXPECT_EQ(RectOf(box->Control(kMessageBoxUnfoldId)),
            (PixelRect{okRect.x + button.x + 4, below + 15, button.x, button.y}));

  // The window itself, as the display has it: folded to the line.
  EXPECT_EQ(box->GetClientSize(), wxSize(width, lineRect.Bottom()));
  // The controls are where the layout says.
  const MessageBoxLayout& layout = box->Layout();
  // The rectangles read from the windows are also compared with the stored layout, so the two
  // cannot drift apart unnoticed.
  EXPECT_EQ(layout.text, textRect);
  EXPECT_EQ(layout.details, detailsRect);
  EXPECT_EQ(layout.separator, lineRect);
}

// 8 is the template's own size; with 14 every converted size changes, so pixel constants that
// happen to fit one font would fail.
INSTANTIATE_TEST_SUITE_P(TwoFontSizes, RealMessageBox, ::testing::Values(8, 14));

TEST(RealMessageBoxFonts, TheTemplatesFontSetsTheDialogUnit) {
  const DialogTemplate& dialog = MessageBoxTemplate();
  EXPECT_EQ(dialog.id, 139);
  EXPECT_EQ(dialog.fontPointSize, 8);
  // No point size is given, so the box has to take the template's font.
  ShownBox box(kMessageBoxError, L"Text", L"Details");
  EXPECT_EQ(box->GetFont().GetPointSize(), 8);
  EXPECT_EQ(FromWx(box->GetFont().GetFaceName()), L"Tahoma");
  // Every button is the template's 57 × 14 units in that font.
  const TemplateControl* ok = FindTemplateControl(dialog, kMessageBoxOkId);
  // The size check below reads through this pointer.
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(box->Control(kMessageBoxOkId)->GetSize(), box->ConvertDialogToPixels(wxSize(ok->width, ok->height)));
  EXPECT_EQ(box->Control(kMessageBoxUnfoldId)->GetSize(), box->Control(kMessageBoxOkId)->GetSize());
  EXPECT_EQ(FindTemplateControl(dialog, 4242), nullptr);
  // Each control of the template must exist as a window, including the Yes and No buttons that an
  // error box keeps hidden.
  for (const TemplateControl& control : dialog.controls) EXPECT_NE(box->Control(control.id), nullptr) << control.id;
}

TEST(RealMessageBoxFonts, ALargerFontMakesALargerBox) {
  // Only the direction of the change is checked here; the exact sizes for both fonts are covered
  // by the parameterized test.
  ShownBox small(kMessageBoxInformation, L"Hello there", L"details", 8);
  ShownBox large(kMessageBoxInformation, L"Hello there", L"details", 14);
  EXPECT_GT(large->Control(kMessageBoxOkId)->GetSize().x, small->Control(kMessageBoxOkId)->GetSize().x);
  EXPECT_GT(large->Control(kMessageBoxTextId)->GetSize().x, small->Control(kMessageBoxTextId)->GetSize().x);
  EXPECT_GT(large->GetClientSize().y, small->GetClientSize().y);
}

TEST(RealMessageBoxLayout, TwoRowsStartAt15AndALongLineStopsAtTheLimit) {
  const int screen = wxGetDisplaySize().GetWidth();
  ShownBox box(kMessageBoxWarning, L"First row\nSecond row", L"d");
  EXPECT_EQ(box->Control(kMessageBoxTextId)->GetPosition().y, 15);
  EXPECT_EQ(box->Control(kMessageBoxTextId)->GetSize().y, 2 * Measure(*box, L"W").height);

  // Must be wider than the limit on the screen in use, which the ASSERT_GT below confirms before
  // the wrapped widths are checked.
  const std::wstring wide = Repeat(L'm', 400);
  ShownBox longBox(kMessageBoxWarning, wide, wide);
  // Divides first, as the layout does; multiplying first can give a different limit on screens
  // whose width is not a multiple of 5.
  const int limit = screen / 5 * 3;
  ASSERT_GT(Measure(*longBox, wide).width, limit);
  const int iconWidth = longBox->Control(kMessageBoxIconId)->GetSize().x;
  EXPECT_EQ(longBox->Control(kMessageBoxTextId)->GetSize().x, limit - iconWidth - 45);
  // The details have no icon beside them, so only the margins of 45 come off.
  EXPECT_EQ(longBox->Control(kMessageBoxDetailsId)->GetSize().x, limit - 45);
  EXPECT_GT(longBox->Control(kMessageBoxTextId)->GetSize().y, Measure(*longBox, L"W").height);
}

TEST(RealMessageBoxLayout, UnfoldingAndFoldingChangeOnlyTheHeight) {
  ShownBox box(kMessageBoxError, L"Main text", L"Details text\nwith two lines");
  wxWindow* unfold = box->Control(kMessageBoxUnfoldId);
  wxWindow* fold = box->Control(kMessageBoxFoldId);
  // Folded at first.
  EXPECT_FALSE(box->Unfolded());
  EXPECT_TRUE(unfold->IsShown() && unfold->IsEnabled());
  EXPECT_FALSE(fold->IsShown() || fold->IsEnabled());
  const wxSize folded = box->GetClientSize();
  const wxPoint position = box->GetScreenPosition();
  // Recorded for all children, shown or hidden, so that the same walk after unfolding can prove
  // that no control moved.
  std::vector<wxRect> controls;
  for (wxWindow* child : box->GetChildren()) controls.push_back(child->GetRect());
  // GetBottom is the last pixel row inside the rectangle, so the height that just includes it is
  // one more.
  EXPECT_EQ(folded.y, box->Control(kMessageBoxSeparatorId)->GetRect().GetBottom() + 1);

  // The details button, pressed as the user presses it.
  wxCommandEvent press(wxEVT_BUTTON, kMessageBoxUnfoldId);
  // An event built by hand has no source, so the button is set as its object, as in a real click.
  // It is handled at the button first and, being a command event, travels up to the dialog.
  press.SetEventObject(unfold);
  unfold->GetEventHandler()->ProcessEvent(press);
  Settle();
  EXPECT_TRUE(box->Unfolded());
  const wxSize unfolded = box->GetClientSize();
  EXPECT_EQ(unfolded.x, folded.x);
  EXPECT_EQ(unfolded.y, box->Control(kMessageBoxDetailsId)->GetRect().GetBottom() + 1 + 15);
  EXPECT_GT(unfolded.y, folded.y);
  EXPECT_EQ(box->GetScreenPosition(), position);
  EXPECT_TRUE(fold->IsShown() && fold->IsEnabled());
  EXPECT_FALSE(unfold->IsShown() || unfold->IsEnabled());
  // The details already sit at their final place below the folded edge, and unfolding only makes
  // the window tall enough to uncover them. The children are walked in the same order as before.
  std::size_t i = 0;
  for (wxWindow* child : box->GetChildren()) EXPECT_EQ(child->GetRect(), controls[i++]) << child->GetId();

  wxCommandEvent back(wxEVT_BUTTON, kMessageBoxFoldId);
  back.SetEventObject(fold);
  fold->GetEventHandler()->ProcessEvent(back);
  Settle();
  EXPECT_FALSE(box->Unfolded());
  // Folding must return to exactly the first size, so repeated toggling cannot make the box creep.
  EXPECT_EQ(box->GetClientSize(), folded);
  EXPECT_EQ(box->GetScreenPosition(), position);
  EXPECT_TRUE(unfold->IsShown() && unfold->IsEnabled());
  EXPECT_FALSE(fold->IsShown() || fold->IsEnabled());
}

TEST(RealMessageBoxLayout, ButtonsCaptionsAndIconByKind) {
  struct Case {
    int kind;
    const wchar_t* caption;
    bool ok, yesNo;
  };
  const Case cases[] = {
      {kMessageBoxError, L"Error", true, false},
      {kMessageBoxPlainError, L"", true, false},
      {kMessageBoxInformation, L"Information", true, false},
      {kMessageBoxWarning, L"Warning", true, false},
      {kMessageBoxQuestion, L"Option", false, true},
  };
  // Filled in the order of cases: index 0 is the error, 1 the plain error. The comparisons after
  // the loop rely on that.
  std::vector<wxImage> icons;
  for (const Case& c : cases) {
    ShownBox box(c.kind, L"Main", L"Details");
    EXPECT_EQ(FromWx(box->GetTitle()), c.caption) << c.kind;
    for (int id : {kMessageBoxOkId}) {
      EXPECT_EQ(box->Control(id)->IsShown(), c.ok) << c.kind;
      EXPECT_EQ(box->Control(id)->IsEnabled(), c.ok) << c.kind;
    }
    for (int id : {kMessageBoxYesId, kMessageBoxNoId}) {
      EXPECT_EQ(box->Control(id)->IsShown(), c.yesNo) << c.kind << " " << id;
      EXPECT_EQ(box->Control(id)->IsEnabled(), c.yesNo) << c.kind << " " << id;
    }
    // The labels are checked for each kind, also on buttons that are hidden for it. GetLabel keeps
    // the ampersand that marks the mnemonic, whereas GetLabelText would strip it.
    EXPECT_EQ(FromWx(box->Control(kMessageBoxOkId)->GetLabel()), L"&OK");
    EXPECT_EQ(FromWx(box->Control(kMessageBoxYesId)->GetLabel()), L"&Yes");
    EXPECT_EQ(FromWx(box->Control(kMessageBoxNoId)->GetLabel()), L"&No");
    EXPECT_EQ(FromWx(box->Control(kMessageBoxUnfoldId)->GetLabel()), L"&Details \u00bb");
    EXPECT_EQ(FromWx(box->Control(kMessageBoxFoldId)->GetLabel()), L"&Details \u00ab");
    // The texts are shown as they stand: an ampersand is no mnemonic.
    EXPECT_EQ(FromWx(static_cast<wxStaticText*>(box->Control(kMessageBoxTextId))->GetLabelText()), L"Main");
    const wxBitmap icon = static_cast<wxStaticBitmap*>(box->Control(kMessageBoxIconId))->GetBitmap();
    ASSERT_TRUE(icon.IsOk()) << c.kind;
    icons.push_back(icon.ConvertToImage());
  }
  // The error icon for both error kinds; each other kind its own.
  auto same = [](const wxImage& a, const wxImage& b) {
    // The sizes are compared first because std::equal reads as many bytes from b as a has. The
    // image data holds three bytes per pixel.
    return a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
  };
  ASSERT_EQ(icons.size(), 5u);
  EXPECT_TRUE(same(icons[0], icons[1]));
  // Starts at 1 because the two error icons are equal: the plain error stands for both and is
  // compared with the three other kinds, which are also compared with one another.
  for (std::size_t i = 1; i < icons.size(); ++i) {
    for (std::size_t j = i + 1; j < icons.size(); ++j) EXPECT_FALSE(same(icons[i], icons[j])) << i << " " << j;
  }
  // A question with details: Yes, No and the details button as one row of three.
  ShownBox question(kMessageBoxQuestion, L"Restore now?", L"Details");
  const wxRect yes = question->Control(kMessageBoxYesId)->GetRect();
  const wxRect no = question->Control(kMessageBoxNoId)->GetRect();
  const wxRect details = question->Control(kMessageBoxUnfoldId)->GetRect();
  EXPECT_EQ(no.x, yes.x + yes.width + 4);
  EXPECT_EQ(details.x, no.x + no.width + 4);
  EXPECT_EQ(yes.y, no.y);
  EXPECT_EQ(no.y, details.y);
  const int width = question->GetClientSize().x;
  EXPECT_LE(std::abs(yes.x - (width - (details.x + details.width))), 1);
}

// GetLabelText removes mnemonic marks, so it gives the text back unchanged only if the box escaped
// the ampersands when it set the label. Unescaped, "A && B" would come back as "A & B".
TEST(RealMessageBoxLayout, AmpersandsInTheTextsAreNoMnemonics) {
  ShownBox box(kMessageBoxError, L"Tom & Jerry", L"A && B");
  EXPECT_EQ(FromWx(static_cast<wxStaticText*>(box->Control(kMessageBoxTextId))->GetLabelText()), L"Tom & Jerry");
  EXPECT_EQ(FromWx(static_cast<wxStaticText*>(box->Control(kMessageBoxDetailsId))->GetLabelText()), L"A && B");
}

// ---- Modal boxes, answered from the test ----

// Sees every modal dialog before it is shown. Either answers it at once
// (the dialog is then not shown), or lets it show and acts on it from the
// event loop it runs.
class ModalAnswer : public wxModalDialogHook {
 public:
  // The hook takes part in modal dialogs from construction to destruction, so the object has to
  // live across the ShowMessageBox call it is meant to answer.
  explicit ModalAnswer(std::function<int(wxDialog*)> enter) : enter_(std::move(enter)) { Register(); }
  ~ModalAnswer() override { Unregister(); }
  // The toolkit calls this before showing a modal dialog. wxID_NONE lets the dialog show; another
  // value becomes its result without showing it.
  int Enter(wxDialog* dialog) override {
    dialogs.push_back(dialog);
    return enter_(dialog);
  }
  // Kept to count the dialogs. The pointers may be stale once the modal call has returned, so do
  // not read through them afterwards.
  std::vector<wxDialog*> dialogs;

 private:
  std::function<int(wxDialog*)> enter_;
};

// Lets the box show, then presses one of its buttons (or closes it) from
// inside its modal loop.
ModalAnswer Pressing(std::function<void(CStMessageBox&)> act) {
  // The object is returned without a copy: it is built directly in the caller's variable, so the
  // address registered by the constructor remains the right one.
  return ModalAnswer([act](wxDialog* dialog) {
    auto* box = dynamic_cast<CStMessageBox*>(dialog);
    // A dialog of another type is cancelled at once; left to show, it would wait for an answer
    // that nobody gives.
    if (box == nullptr) return static_cast<int>(wxID_CANCEL);
    // The modal loop has not started yet, so the action is queued and runs once the loop handles
    // events. act is captured by value because the queued call may run after this function has
    // returned.
    box->CallAfter([box, act] { act(*box); });
    return static_cast<int>(wxID_NONE);
  });
}

void Press(CStMessageBox& box, int id) {
  wxWindow* button = box.Control(id);
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

// A dialog gets this event before the key reaches the focused control, so it can be sent straight
// to the box whatever has the focus.
void PressEscape(CStMessageBox& box) {
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = WXK_ESCAPE;
  key.SetEventObject(&box);
  box.GetEventHandler()->ProcessEvent(key);
}

TEST(ModalMessageBox, TheButtonsAnswerOneSixAndSeven) {
  struct Case {
    const char* name;
    int kind;
    std::function<void(CStMessageBox&)> act;
    int result;
  };
  // The results are the platform's values for OK, Yes and No: 1, 6 and 7. Escape and the close box
  // give 1 even on a question, which has no OK button, so a caller cannot take everything but 7
  // for Yes.
  const Case cases[] = {
      {"OK", kMessageBoxError, [](CStMessageBox& b) { Press(b, kMessageBoxOkId); }, 1},
      {"Yes", kMessageBoxQuestion, [](CStMessageBox& b) { Press(b, kMessageBoxYesId); }, 6},
      {"No", kMessageBoxQuestion, [](CStMessageBox& b) { Press(b, kMessageBoxNoId); }, 7},
      {"Escape", kMessageBoxWarning, PressEscape, 1},
      {"Escape on a question", kMessageBoxQuestion, PressEscape, 1},
      {"the close box", kMessageBoxInformation, [](CStMessageBox& b) { b.Close(); }, 1},
      {"unfold, fold, then No", kMessageBoxQuestion,
       [](CStMessageBox& b) {
         // Unfolding and folding must leave the modal loop running; if either ended it, the result
         // would not be the 7 of the No button.
         Press(b, kMessageBoxUnfoldId);
         Press(b, kMessageBoxFoldId);
         Press(b, kMessageBoxNoId);
       },
       7},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so the previous hook is unregistered before the next box opens and
    // the count below starts from zero.
    ModalAnswer hook = Pressing(c.act);
    EXPECT_EQ(ShowMessageBox(nullptr, c.kind, L"Main text", L"Details", nullptr), c.result) << c.name;
    ASSERT_EQ(hook.dialogs.size(), 1u) << c.name;
  }
}

TEST(ModalMessageBox, AMessageWithoutDetailsGoesToTheStandardBox) {
  CStConfigInfo config;
  CStUpdater updater{&config};
  CStResource resource(&config, 0x0409, BinFolder());
  ASSERT_EQ(resource.GetStatus(), ST_OK);
  struct Case {
    int kind;
    int answer;  // what the standard box answers
    int result;
    const wchar_t* caption;
  };
  // Cancel on a question counts as No (7), unlike Escape on the details box, which gives 1. With
  // an OK box the answer makes no difference: both OK and Cancel give 1.
  const Case cases[] = {
      {kMessageBoxError, wxID_OK, 1, L"Kivo tumbra Reset Utility"},
      {kMessageBoxPlainError, wxID_OK, 1, L""},
      {kMessageBoxInformation, wxID_OK, 1, L"Kivo tumbra Reset Utility"},
      {kMessageBoxWarning, wxID_OK, 1, L"Kivo tumbra Reset Utility"},
      {kMessageBoxQuestion, wxID_YES, 6, L"Kivo tumbra Reset Utility"},
      {kMessageBoxQuestion, wxID_NO, 7, L"Kivo tumbra Reset Utility"},
      {kMessageBoxQuestion, wxID_CANCEL, 7, L"Kivo tumbra Reset Utility"},
      {kMessageBoxError, wxID_CANCEL, 1, L"Kivo tumbra Reset Utility"},
  };
  for (const Case& c : cases) {
    std::wstring caption, message;
    long style = 0;
    bool detailsBox = false;
    // Answers in place of the user, so the standard box is never displayed. Its title, text and
    // style are copied out now, while the dialog surely exists, and checked after the call.
    ModalAnswer hook([&](wxDialog* dialog) {
      detailsBox = dynamic_cast<CStMessageBox*>(dialog) != nullptr;
      if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
        caption = FromWx(box->GetCaption());
        message = FromWx(box->GetMessage());
        style = box->GetMessageDialogStyle();
      }
      return c.answer;
    });
    EXPECT_EQ(ShowMessageBox(&resource, c.kind, L"Just the text", L"", nullptr), c.result) << c.kind;
    ASSERT_EQ(hook.dialogs.size(), 1u);
    EXPECT_FALSE(detailsBox) << c.kind;
    EXPECT_EQ(caption, c.caption) << c.kind;
    EXPECT_EQ(message, L"Just the text") << c.kind;
    // The dialog may carry other style bits, such as centring, so only those for the buttons and
    // the icon are compared.
    EXPECT_EQ(style & (wxOK | wxYES_NO | wxICON_MASK), StandardBoxStyle(c.kind) & (wxOK | wxYES_NO | wxICON_MASK))
        << c.kind;
  }
}

TEST(ModalMessageBox, TheDetailsBoxShowsOnTheDisplayWhileItRuns) {
  bool shown = false;
  wxSize client;
  // Runs inside the box's modal loop. The state is copied to locals because the box may be gone
  // when the checks are made; capturing them by reference works since ShowMessageBox returns only
  // after the loop has ended.
  ModalAnswer hook = Pressing([&](CStMessageBox& box) {
    Settle();
    shown = box.IsShown();
    client = box.GetClientSize();
    // Ends the modal loop; without it ShowMessageBox would not return.
    Press(box, kMessageBoxOkId);
  });
  EXPECT_EQ(ShowMessageBox(nullptr, kMessageBoxError, L"Main", L"Details", nullptr), 1);
  EXPECT_TRUE(shown);
  EXPECT_GT(client.y, 0);
}

}  // namespace
