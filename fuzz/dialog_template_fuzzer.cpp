// The windows' dialog templates: text the program carries and reads at run
// time. Whatever the input, the reader either refuses it with a message and
// leaves nothing half-read, or gives a template that, written back, reads
// the same.
#include <cstdint>
#include <string>

#include "app/window/dialog_template.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::Text(data, size);
  DialogTemplate dialog;
  std::string error;
  if (!ParseDialogTemplate(text, dialog, error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(dialog == DialogTemplate());
    return 0;
  }
  FUZZ_CHECK(dialog.id >= 1 && dialog.id <= kMaxTemplateId);
  FUZZ_CHECK(dialog.fontPointSize >= 1 && dialog.fontPointSize <= kMaxTemplateFontPoints);
  FUZZ_CHECK(!dialog.fontFace.empty() && dialog.fontFace.size() <= kMaxTemplateFaceBytes);
  FUZZ_CHECK(dialog.controls.size() <= kMaxTemplateControls);
  for (const TemplateControl& control : dialog.controls) {
    FUZZ_CHECK(FindTemplateControl(dialog, control.id) == &control);  // ids are unique
    FUZZ_CHECK(control.x <= kMaxDialogUnits && control.y <= kMaxDialogUnits);
    FUZZ_CHECK(control.width <= kMaxDialogUnits && control.height <= kMaxDialogUnits);
  }
  const std::string written = FormatDialogTemplate(dialog);
  if (written.size() > kMaxDialogTemplateBytes) return 0;
  DialogTemplate again;
  FUZZ_CHECK(ParseDialogTemplate(written, again, error));
  FUZZ_CHECK(again == dialog);
  return 0;
}
