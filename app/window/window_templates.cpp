/*
 * Keeps one table of the controls each window's code relies on and a cache of the templates that
 * passed it. LoadWindowTemplates fills the cache in table order and stops at the first failure.
 * WindowTemplate reads from it and loads a missing entry through the same LoadOne, so a template
 * is handed out only after its check.
 */
#include "app/window/window_templates.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "app/window/about_dlg.h"
#include "app/window/message_box_template.h"
#include "app/window/st_updater_dlg.h"

namespace {

using Type = TemplateControlType;

struct WindowTemplateNeeds {
  int id;
  std::vector<RequiredTemplateControl> controls;
};

const std::vector<WindowTemplateNeeds>& Needs() {
  static const std::vector<WindowTemplateNeeds> needs = {
      {kMainDialogTemplateId,
       {{CStUpdaterDlg::kRestoreId, Type::kButton},
        {CStUpdaterDlg::kProgressId, Type::kProgress},
        {CStUpdaterDlg::kPictureFrameId, Type::kFrame},
        {CStUpdaterDlg::kMainTextId, Type::kCentredText}}},
      {kAboutBoxTemplateId,
       {{CAboutDlg::kOkId, Type::kDefaultButton},
        {CAboutDlg::kPictureFrameId, Type::kFrame},
        {CAboutDlg::kNameId, Type::kLeftText},
        {CAboutDlg::kVersionId, Type::kLeftText},
        {CAboutDlg::kNoticeId, Type::kLeftText}}},
      {kMessageBoxTemplateId,
       {{kMessageBoxOkId, Type::kDefaultButton},
        {kMessageBoxYesId, Type::kButton},
        {kMessageBoxNoId, Type::kButton},
        {kMessageBoxFoldId, Type::kButton},
        {kMessageBoxUnfoldId, Type::kButton},
        {kMessageBoxIconId, Type::kIcon},
        {kMessageBoxTextId, Type::kLeftText},
        {kMessageBoxDetailsId, Type::kLeftText},
        {kMessageBoxSeparatorId, Type::kLine}}},
  };
  return needs;
}

// Entries are never erased and a std::map does not move its elements, so a reference from
// WindowTemplate stays valid while other templates are added.
std::map<int, DialogTemplate>& Loaded() {
  static std::map<int, DialogTemplate> loaded;
  return loaded;
}

bool LoadOne(const WindowTemplateNeeds& needs, std::string& error) {
  if (Loaded().count(needs.id) != 0) return true;
  DialogTemplate dialog;
  // The check runs only on a template that loaded; after either failure nothing is cached, so a
  // later call tries again.
  if (!LoadDialogTemplateResource(needs.id, dialog, error) || !CheckTemplateControls(dialog, needs.controls, error))
    return false;
  Loaded().emplace(needs.id, std::move(dialog));
  return true;
}

}  // namespace

bool LoadWindowTemplates(std::string& error) {
  for (const WindowTemplateNeeds& needs : Needs()) {
    if (!LoadOne(needs, error)) return false;
  }
  return true;
}

const DialogTemplate& WindowTemplate(int id) {
  // Only ids in the table are served, 102, 100 and 139; with any other the loop runs out and the
  // program aborts.
  for (const WindowTemplateNeeds& needs : Needs()) {
    if (needs.id != id) continue;
    std::string error;
    if (!LoadOne(needs, error)) {
      std::fprintf(stderr, "the window cannot be made: %s\n", error.c_str());
      std::abort();
    }
    return Loaded().at(id);
  }
  std::fprintf(stderr, "the window cannot be made: no window is made from template %d\n", id);
  std::abort();
}

const DialogTemplate& MessageBoxTemplate() { return WindowTemplate(kMessageBoxTemplateId); }
