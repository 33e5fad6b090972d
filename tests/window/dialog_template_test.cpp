// The reader of the dialog templates the program carries: what it accepts,
// what it refuses (with the line and the reason), and that a template
// written back reads the same.
#include "app/window/dialog_template.h"

#include <gtest/gtest.h>

#include <string>

#include "app/window/window_templates.h"

namespace {

// Each line also tries a freedom of the format: indentation and trailing spaces, a CRLF ending, a
// tab between words, escaped quotes and backslashes, text beyond ASCII, and a last line with no
// newline.
constexpr const char* kSample =
    "# a comment, then a blank line\n"
    "\n"
    "dialog 77 120 40\n"
    "  font 9 \"Tahoma\"   \n"
    "caption \"Sample \\\"box\\\" \\\\ one\"\r\n"
    "control 1 defbutton 10 20 50 14 \"&OK\"\n"
    "control 1046 frame 0 0 20 41 hidden\n"
    "control 1012\tbutton 1 2 3 4 disabled hidden \"Restore\"\n"
    "control 1047 ctext 49 10 194 28 \"Привет, 日本語\"\n"
    "control 1013 line 7 110 321 1";

TEST(DialogTemplate, ReadsEveryPartOfATemplate) {
  DialogTemplate dialog;
  std::string error;
  ASSERT_TRUE(ParseDialogTemplate(kSample, dialog, error)) << error;
  EXPECT_EQ(dialog.id, 77);
  EXPECT_EQ(dialog.width, 120);
  EXPECT_EQ(dialog.height, 40);
  EXPECT_EQ(dialog.fontPointSize, 9);
  EXPECT_EQ(dialog.fontFace, "Tahoma");
  EXPECT_EQ(dialog.caption, "Sample \"box\" \\ one");
  ASSERT_EQ(dialog.controls.size(), 5u);
  const TemplateControl& ok = dialog.controls[0];
  // The two flags after the size are hidden, then disabled: control 1046 below, which is only
  // hidden, has true, false. The sample writes "disabled hidden" for 1012, so the words need not
  // follow the order of the fields.
  EXPECT_EQ(ok, (TemplateControl{1, TemplateControlType::kDefaultButton, 10, 20, 50, 14, false, false, "&OK"}));
  EXPECT_EQ(dialog.controls[1],
            (TemplateControl{1046, TemplateControlType::kFrame, 0, 0, 20, 41, true, false, ""}));
  EXPECT_EQ(dialog.controls[2],
            (TemplateControl{1012, TemplateControlType::kButton, 1, 2, 3, 4, true, true, "Restore"}));
  EXPECT_EQ(dialog.controls[3].text, "Привет, 日本語");
  EXPECT_EQ(dialog.controls[4].type, TemplateControlType::kLine);
  // The result points into the dialog's own control list, so it holds only as long as that list is
  // neither changed nor destroyed.
  EXPECT_EQ(FindTemplateControl(dialog, 1012), &dialog.controls[2]);
  EXPECT_EQ(FindTemplateControl(dialog, 4242), nullptr);

  // Written back, it reads the same.
  DialogTemplate again;
  // Parsed values are compared, not texts, so the writer is free to differ from kSample in
  // spacing, line endings and comments.
  ASSERT_TRUE(ParseDialogTemplate(FormatDialogTemplate(dialog), again, error)) << error;
  EXPECT_EQ(again, dialog);
}

TEST(DialogTemplate, RefusesABrokenTemplateWithItsLineAndReason) {
  const std::string head = "dialog 5 100 50\nfont 8 \"Tahoma\"\n";
  // The UTF-8 cases each break a different rule: C3 28 lacks a continuation byte, C0 AF is an
  // overlong form, ED A0 80 is a surrogate, F4 90 80 80 lies above U+10FFFF, and E6 97 stops one
  // byte short. The long run of nines is a width that does not fit a signed 64-bit integer, so it
  // must be refused rather than wrap into range.
  struct Case {
    std::string text;
    // Matched anywhere in the message, so a case may leave out the line number or the end of the
    // wording. An empty template and a missing font line are faults of the whole text, and their
    // messages name no line.
    std::string expected;  // a part of the message
  } cases[] = {
      {"", "the template is empty"},
      {"# only a comment\n\n", "the template is empty"},
      {"font 8 \"Tahoma\"\n", "line 1: the template must begin with \"dialog ID WIDTH HEIGHT\""},
      {"dialog 5 100 50\n", "the template has no \"font\" line"},
      {"dialog 5 100\nfont 8 \"T\"\n", "line 1: expected: dialog ID WIDTH HEIGHT"},
      {"dialog 0 100 50\n", "line 1: the dialog's id must be a number from 1 to 65535, not \"0\""},
      {"dialog 65536 100 50\n", "line 1: the dialog's id must be a number from 1 to 65535"},
      {"dialog 5 -1 50\n", "line 1: the width must be a number"},
      {"dialog 5 0x10 50\n", "line 1: the width must be a number"},
      {"dialog 5 32768 50\n", "line 1: the width must be a number from 1 to 32767"},
      {"dialog 5 9999999999999999999 50\n", "the width must be a number"},
      {"dialog 5 \"100\" 50\n", "the width must be a number"},
      {head + "dialog 6 100 50\n", "line 3: a second \"dialog\" line"},
      {head + "font 8 \"Tahoma\"\n", "line 3: a second \"font\" line"},
      {"dialog 5 100 50\nfont 0 \"Tahoma\"\n", "line 2: the font's size must be a number from 1 to 72"},
      {"dialog 5 100 50\nfont 8 Tahoma\n", "line 2: the font's face must be a text in double quotes"},
      {"dialog 5 100 50\nfont 8 \"\"\n", "line 2: the font's face must have 1 to 31 bytes"},
      {head + "caption \"a\"\ncaption \"b\"\n", "line 4: a second \"caption\" line"},
      {head + "caption\n", "line 3: expected: caption \"TEXT\""},
      {head + "caption \"open\n", "line 3: a text has no closing quote"},
      {head + "caption \"a\"b\n", "line 3: a text must be followed by a space"},
      {head + "caption \"a\\n\"\n", "line 3: a backslash in a text stands only before"},
      {head + "caption \"a\\", "line 3: a backslash in a text stands only before"},
      {head + "caption \"tab\there\"\n", "line 3: a text holds a control character"},
      {head + "caption \"\xC3\x28\"\n", "line 3: a text is not valid UTF-8"},
      {head + "caption \"\xC0\xAF\"\n", "line 3: a text is not valid UTF-8"},
      {head + "caption \"\xED\xA0\x80\"\n", "line 3: a text is not valid UTF-8"},
      {head + "caption \"\xF4\x90\x80\x80\"\n", "line 3: a text is not valid UTF-8"},
      {head + "caption \"\xE6\x97\"\n", "line 3: a text is not valid UTF-8"},
      {head + "capt\xC3\xA9 \"x\"\n", "line 3: a word holds a quote or a character other than printable ASCII"},
      {head + "\"control\" 1 button 0 0 1 1\n", "line 3: a line must begin with a keyword"},
      {head + "menu 1\n", "line 3: unknown keyword \"menu\""},
      {head + "control 1 button 0 0 1\n", "line 3: expected: control ID KIND X Y WIDTH HEIGHT"},
      {head + "control 1 slider 0 0 1 1\n", "line 3: unknown control kind \"slider\""},
      {head + "control 1 \"button\" 0 0 1 1\n", "unknown control kind \"button\""},
      {head + "control 65536 button 0 0 1 1\n", "line 3: the control's id must be a number from 0 to 65535"},
      {head + "control 1 button 0 32768 1 1\n", "line 3: y must be a number from 0 to 32767"},
      {head + "control 1 button 0 0 1 1 shown\n", "line 3: \"shown\" is not a control's style"},
      {head + "control 1 button 0 0 1 1 hidden hidden\n", "is given twice"},
      {head + "control 1 button 0 0 1 1 \"a\" hidden\n", "line 3: nothing may follow the control's text"},
      {head + "control 1 button 0 0 1 1 \"a\" \"b\"\n", "line 3: nothing may follow the control's text"},
      {head + "control 7 button 0 0 1 1\ncontrol 7 ltext 0 0 1 1\n", "line 4: control 7 is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DialogTemplate dialog;
    // A mark left in the output before the call: a parser that failed without resetting the dialog
    // would keep the 99 and miss the comparison with an empty DialogTemplate below.
    dialog.id = 99;
    std::string error;
    EXPECT_FALSE(ParseDialogTemplate(c.text, dialog, error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    // Nothing half-read is left behind.
    EXPECT_EQ(dialog, DialogTemplate());
  }
}

TEST(DialogTemplate, RefusesWhatIsTooLarge) {
  std::string many = "dialog 5 100 50\nfont 8 \"Tahoma\"\n";
  for (std::size_t i = 0; i <= kMaxTemplateControls; ++i)
    many += "control " + std::to_string(i) + " button 0 0 1 1\n";
  DialogTemplate dialog;
  std::string error;
  EXPECT_FALSE(ParseDialogTemplate(many, dialog, error));
  EXPECT_NE(error.find("line 258: more than 255 controls"), std::string::npos) << error;

  std::string huge = "dialog 5 100 50\nfont 8 \"Tahoma\"\n";
  // The comment alone is over the limit, so the size counts every byte of the text, even those
  // that would add nothing to the dialog.
  huge += "# " + std::string(kMaxDialogTemplateBytes, 'x') + "\n";
  EXPECT_FALSE(ParseDialogTemplate(huge, dialog, error));
  EXPECT_NE(error.find("larger than 65536 bytes"), std::string::npos) << error;
}

TEST(DialogTemplate, AWindowRefusesATemplateWithoutTheControlsItWorksWith) {
  DialogTemplate dialog;
  std::string error;
  ASSERT_TRUE(ParseDialogTemplate(kSample, dialog, error)) << error;
  // The list names what a window needs, not all that the template holds: the sample's other three
  // controls are no obstacle, and neither is 1012 being hidden and disabled.
  EXPECT_TRUE(CheckTemplateControls(
      dialog, {{1012, TemplateControlType::kButton}, {1046, TemplateControlType::kFrame}}, error));
  EXPECT_FALSE(CheckTemplateControls(dialog, {{1014, TemplateControlType::kProgress}}, error));
  EXPECT_EQ(error, "template 77 has no control 1014");
  // The id is there but its kind is wrong, which is refused with a message of its own. The exact
  // comparison also shows that the text from the failed check before it is replaced, not added to.
  EXPECT_FALSE(CheckTemplateControls(dialog, {{1047, TemplateControlType::kLeftText}}, error));
  EXPECT_EQ(error, "control 1047 of template 77 is a ctext, not a ltext");
}

TEST(DialogTemplate, TheProgramCarriesEveryWindowsTemplate) {
  std::string error;
  // Comes before the WindowTemplate calls below, which hand out the windows' templates; each is
  // then compared with a copy loaded separately by its id.
  EXPECT_TRUE(LoadWindowTemplates(error)) << error;
  for (int id : {kMainDialogTemplateId, kAboutBoxTemplateId, kMessageBoxTemplateId}) {
    SCOPED_TRACE(id);
    DialogTemplate dialog;
    ASSERT_TRUE(LoadDialogTemplateResource(id, dialog, error)) << error;
    // The id written inside the template must equal the one it is looked up by, or messages that
    // name a template would point to the wrong one.
    EXPECT_EQ(dialog.id, id);
    EXPECT_EQ(dialog, WindowTemplate(id));
  }
  DialogTemplate none;
  // An id with no template is an ordinary failure: the call returns false and the message names
  // the id asked for.
  EXPECT_FALSE(LoadDialogTemplateResource(129, none, error));
  EXPECT_EQ(error, "the program carries no dialog template 129");
}

}  // namespace
