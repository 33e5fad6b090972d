// Dialog templates: the windows' controls, their ids, kinds, positions and
// sizes in dialog units of the template's font, as the program carries them
// (resources of type "#5", RT_DIALOG, named "#<id>"). The windows convert the
// units to pixels with the template's font and create the controls.
//
// The resource is text, one statement a line ('#' begins a comment):
//
//   dialog ID WIDTH HEIGHT
//   font POINTS "FACE"
//   caption "TEXT"                                   (optional)
//   control ID KIND X Y WIDTH HEIGHT [hidden] [disabled] ["TEXT"]
//
// KIND is one of defbutton, button, icon, ltext, ctext, frame, line,
// progress. Texts are UTF-8 between double quotes; \" and \\ stand for a
// quote and a backslash. This reader has no toolkit, so that the fuzz build
// has it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class TemplateControlType {
  kDefaultButton,
  kButton,
  kIcon,
  kLeftText,    // left-aligned, no prefix processing
  kCentredText,
  kFrame,       // a picture frame: an area other code draws into
  kLine,        // a sunken frame, used as a horizontal line
  kProgress,
};

struct TemplateControl {
  int id = 0;
  TemplateControlType type = TemplateControlType::kButton;
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  bool hidden = false;
  bool disabled = false;
  std::string text;  // UTF-8

  bool operator==(const TemplateControl&) const = default;
};

struct DialogTemplate {
  int id = 0;
  std::string fontFace;
  int fontPointSize = 0;
  int width = 0, height = 0;  // dialog units
  std::string caption;
  std::vector<TemplateControl> controls;

  bool operator==(const DialogTemplate&) const = default;
};

// Limits of what a template may state; beyond them it is refused.
inline constexpr std::size_t kMaxDialogTemplateBytes = 64 * 1024;
inline constexpr std::size_t kMaxTemplateControls = 255;
inline constexpr int kMaxTemplateId = 0xFFFF;
inline constexpr int kMaxDialogUnits = 0x7FFF;
inline constexpr int kMaxTemplateFontPoints = 72;
inline constexpr std::size_t kMaxTemplateFaceBytes = 31;

// Reads a template. False with a message naming the line ("line 3: ...")
// when the text is not a valid template; out is then left empty.
bool ParseDialogTemplate(std::string_view text, DialogTemplate& out, std::string& error);
// The text of a template, which ParseDialogTemplate reads back as the same
// template.
std::string FormatDialogTemplate(const DialogTemplate& dialog);
// The name of a control kind in the text ("button", ...).
const char* TemplateControlTypeName(TemplateControlType type);

// The control of the template with that id; null when it has none.
const TemplateControl* FindTemplateControl(const DialogTemplate& dialog, int id);

// A control a window needs its template to have, of that kind.
struct RequiredTemplateControl {
  int id;
  TemplateControlType type;
};
// False with a message when a required control is missing or of another
// kind.
bool CheckTemplateControls(const DialogTemplate& dialog, const std::vector<RequiredTemplateControl>& required,
                           std::string& error);

// Reads template id from the resources of the program's own module. False
// with a message when it is missing or not a valid template.
bool LoadDialogTemplateResource(int id, DialogTemplate& out, std::string& error);
