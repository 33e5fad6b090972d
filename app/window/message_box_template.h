// The control ids of the message box's dialog template (resource 139). The
// dialog converts the template's dialog units to pixels with its own font
// (the template's), then lays the controls out anew for its texts.
#pragma once

#include "app/window/dialog_template.h"

// The three answer buttons carry the results the box returns.
inline constexpr int kMessageBoxOkId = 1;
inline constexpr int kMessageBoxYesId = 6;
inline constexpr int kMessageBoxNoId = 7;
inline constexpr int kMessageBoxIconId = 1000;
inline constexpr int kMessageBoxTextId = 1001;
inline constexpr int kMessageBoxFoldId = 1008;    // shown while the details are open; closes them
inline constexpr int kMessageBoxUnfoldId = 1009;  // shown while the details are closed; opens them
inline constexpr int kMessageBoxDetailsId = 1010;
inline constexpr int kMessageBoxSeparatorId = 1013;

// Template 139: a pop-up window with caption and modal frame.
const DialogTemplate& MessageBoxTemplate();
