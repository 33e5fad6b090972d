// The message box's dialog template: the controls, their ids, positions and
// sizes in dialog units, as the program carries them. The dialog converts
// them to pixels with its own font (the template's), then lays the controls
// out anew for its texts.
#pragma once

#include <cstdint>
#include <span>

// The control ids of the message box. The three answer buttons carry the
// results the box returns.
inline constexpr int kMessageBoxOkId = 1;
inline constexpr int kMessageBoxYesId = 6;
inline constexpr int kMessageBoxNoId = 7;
inline constexpr int kMessageBoxIconId = 1000;
inline constexpr int kMessageBoxTextId = 1001;
inline constexpr int kMessageBoxFoldId = 1008;    // shown while the details are open; closes them
inline constexpr int kMessageBoxUnfoldId = 1009;  // shown while the details are closed; opens them
inline constexpr int kMessageBoxDetailsId = 1010;
inline constexpr int kMessageBoxSeparatorId = 1013;

enum class TemplateControlType {
  kDefaultButton,
  kButton,
  kIcon,
  kLeftText,  // left-aligned, no prefix processing
  kLine,      // a sunken frame, used as a horizontal line
};

struct TemplateControl {
  int id;
  TemplateControlType type;
  int x, y, width, height;  // dialog units
};

struct DialogTemplate {
  int id;
  const char* fontFace;
  int fontPointSize;
  int width, height;  // dialog units
  std::span<const TemplateControl> controls;
};

// Template 139: a pop-up window with caption and modal frame.
const DialogTemplate& MessageBoxTemplate();
// The control of the template with that id; null when it has none.
const TemplateControl* FindTemplateControl(const DialogTemplate& dialog, int id);
