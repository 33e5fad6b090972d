/*
 * Holds the message box's controls as a constant table in dialog units and finds a control by its
 * id.
 */
#include "app/window/message_box_template.h"

namespace {

// The fields left out keep their defaults: neither hidden nor disabled, with empty text. No and
// the two details buttons start at the same place.
constexpr TemplateControl kControls[] = {
    {kMessageBoxOkId, TemplateControlType::kDefaultButton, 119, 92, 57, 14},
    {kMessageBoxYesId, TemplateControlType::kButton, 88, 92, 57, 14},
    {kMessageBoxNoId, TemplateControlType::kButton, 150, 92, 57, 14},
    {kMessageBoxFoldId, TemplateControlType::kButton, 150, 92, 57, 14},
    {kMessageBoxUnfoldId, TemplateControlType::kButton, 150, 92, 57, 14},
    {kMessageBoxIconId, TemplateControlType::kIcon, 7, 7, 20, 20},
    {kMessageBoxTextId, TemplateControlType::kLeftText, 43, 7, 285, 80},
    {kMessageBoxDetailsId, TemplateControlType::kLeftText, 7, 115, 277, 65},
    {kMessageBoxSeparatorId, TemplateControlType::kLine, 7, 110, 321, 1},
};

constexpr DialogTemplate kMessageBox = {139, "Tahoma", 8, 335, 199, kControls};

}  // namespace

const DialogTemplate& MessageBoxTemplate() { return kMessageBox; }

// The pointer refers into the dialog's own list, so it is valid only while that list lives
// unchanged. The first match wins.
const TemplateControl* FindTemplateControl(const DialogTemplate& dialog, int id) {
  for (const TemplateControl& control : dialog.controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}
