// The dialog templates the windows are made from, read from the program's
// resources once and checked for the controls each window needs.
#pragma once

#include <string>

#include "app/window/dialog_template.h"

inline constexpr int kMainDialogTemplateId = 102;
inline constexpr int kAboutBoxTemplateId = 100;
inline constexpr int kMessageBoxTemplateId = 139;

// Reads every window's template and checks it has the controls, of the
// kinds, that the window's code works with. False with a message naming the
// template and what is wrong; the program then opens no window.
bool LoadWindowTemplates(std::string& error);

// A window's template (one of the ids above). The start-up has loaded and
// checked them all; a template asked for before that is loaded now, and a
// broken one then ends the program with its message (the program carries
// its templates, so this is a broken build, not bad input).
const DialogTemplate& WindowTemplate(int id);
