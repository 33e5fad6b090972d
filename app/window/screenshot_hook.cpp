#include "app/window/screenshot_hook.h"

#include <wx/dialog.h>
#include <wx/toplevel.h>

#include <cstdio>
#include <cstdlib>

#include "app/st_updater_app.h"
#include "app/window/about_dlg.h"
#include "app/window/dialog_parts.h"
#include "app/window/st_message_box.h"
#include "app/window/st_updater_dlg.h"
#include "app/window/window_templates.h"
#include "core/st_config_info.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {
constexpr int kTickMs = 50;

// Whether the comma-separated list names the action.
bool ListHas(const std::string& list, const std::string& action) {
  return ("," + list + ",").find("," + action + ",") != std::string::npos;
}
}  // namespace

std::unique_ptr<ScreenshotHook> ScreenshotHook::FromEnvironment() {
  const char* events = std::getenv("KIVO_SCREENSHOT_EVENTS");
  if (events == nullptr || *events == '\0') return nullptr;
  const char* action = std::getenv("KIVO_SCREENSHOT_ACTION");
  return std::make_unique<ScreenshotHook>(events, action != nullptr ? action : "");
}

bool ScreenshotHook::LeavesPlayerOut() {
  const char* events = std::getenv("KIVO_SCREENSHOT_EVENTS");
  const char* action = std::getenv("KIVO_SCREENSHOT_ACTION");
  return events != nullptr && *events != '\0' && action != nullptr && ListHas(action, "unplugged");
}

std::wstring ScreenshotHook::TemplateMessage() {
  const TemplateControl* text =
      FindTemplateControl(WindowTemplate(kMainDialogTemplateId), CStUpdaterDlg::kMainTextId);
  return text != nullptr ? plat::Utf8ToWide(text->text) : std::wstring();
}

bool ScreenshotHook::Wants(const std::string& action) const {
  return ListHas(action_, action);
}

ScreenshotHook::ScreenshotHook(std::string eventsFile, std::string action)
    : eventsFile_(std::move(eventsFile)), action_(std::move(action)), timer_(this) {
  Bind(wxEVT_TIMER, &ScreenshotHook::OnTick, this);
  // Every box answered with OK, unseen: the start-up's boxes too, which
  // come before any window, in the toolkit's own dialog.
  if (Wants("ok"))
    SetMessageBoxHandler([this](wxWindow*, int, const std::wstring&, const std::wstring&, const std::wstring&) {
      Report("box");
      return kMessageBoxResultOk;
    });
  // The timer runs in every loop: the window's, a box's, a restore's pumping.
  timer_.Start(kTickMs);
}

ScreenshotHook::~ScreenshotHook() {
  timer_.Stop();
  if (Wants("ok")) SetMessageBoxHandler(nullptr);
}

void ScreenshotHook::Report(const std::string& state) {
  if (!reported_.insert(state).second) return;
  if (FILE* out = std::fopen(eventsFile_.c_str(), "a")) {
    std::fprintf(out, "%s\n", state.c_str());
    std::fclose(out);
  }
}

void ScreenshotHook::OnTick(wxTimerEvent&) {
  if (quitting_) {
    // The boxes are answered as OK would, so that the program ends as it
    // does when the window closes, and cleans up.
    bool boxOpen = false;
    for (wxWindow* window : wxTopLevelWindows) {
      auto* box = dynamic_cast<wxDialog*>(window);
      if (box == nullptr || box == dialog_ || !box->IsModal()) continue;
      box->EndModal(wxID_OK);
      boxOpen = true;
    }
    // The quit request the window had while a box was open, again.
    if (!boxOpen && dialog_ != nullptr) dialog_->RequestQuit();
    return;
  }
  for (wxWindow* window : wxTopLevelWindows) {
    if (!window->IsShown()) continue;
    if (auto* box = dynamic_cast<CStMessageBox*>(window)) {
      Report("box");
      if (Wants("unfold") && !box->Unfolded()) {
        box->Unfold();
      } else if (box->Unfolded()) {
        Report("unfolded");
      }
    }
    if (dynamic_cast<CAboutDlg*>(window) != nullptr) Report("about");
  }
  // The window has scanned once its message is no longer the template's.
  if (dialog_ == nullptr || !dialog_->IsShown()) return;
  const std::wstring shown = dialog_->MainMessage();
  if (shown == TemplateMessage()) return;
  if (dialog_->Session().IsActive()) return;
  Report("window");
  if (dialog_->Session().Restored()) Report("restored");
  CStUpdaterDlg* dialog = dialog_;
  if (Wants("about") && !aboutAsked_) {
    aboutAsked_ = true;
    dialog->CallAfter([dialog] { dialog->OnSysCommand(CStUpdaterDlg::kAboutCommand); });
  }
  if (Wants("unwritable") && !unwritable_ && app_ != nullptr && app_->Config() != nullptr &&
      !app_->Config()->GetComponentFolder().empty()) {
    unwritable_ = true;
    // A folder where the identity file would be written: the restore's
    // start cannot write it, and says so before it touches the player.
    const std::string file = app_->Config()->GetComponentFolder() + "\\extra.bin";
    plat::DeleteFileA(file.c_str());
    plat::CreateDirectoryA(file.c_str(), nullptr);
    dialog->CallAfter([dialog] { dialog->OnRestore(); });
  }
}
