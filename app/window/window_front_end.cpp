/*
 * Routes message boxes to the main window while there is one, otherwise to an ownerless dialog
 * captioned here; a second start's request goes through the instance channel.
 */
#include "app/window/window_front_end.h"

#include "app/st_resource.h"
#include "app/window/dialog_parts.h"
#include "app/window/instance_channel.h"
#include "core/string_ids.h"

void WindowFrontEnd::ShowMessageBox(int kind, const std::wstring& text, const std::wstring& details) {
  if (window != nullptr) {
    window->ShowMessageBox(kind, text, details);
    return;
  }
  std::wstring caption;
  // Without the application or its resources the caption stays empty, and the box is still shown.
  if (app != nullptr && app->Resource() != nullptr) app->Resource()->LoadText(IDS_WINDOW_TITLE, caption, false);
  ShowDialogMessageBox(nullptr, app != nullptr ? app->Resource() : nullptr, kind, caption, text, details);
}

bool WindowFrontEnd::BringOtherInstanceToFront() { return InstanceChannel::AskToBringForward(); }
