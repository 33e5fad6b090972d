// The console's texts in the user's language, from the resource library of
// the run (CStUpdaterApp's), as UTF-8 for the terminal. As the restore
// session's RestoreTexts it passes every text on but the window's own
// instruction to press its button: a console has none, so it says the
// player is ready instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/safe_format.h"
#include "updater/restore_services.h"

class CStUpdaterApp;

class ConsoleTexts : public RestoreTexts {
 public:
  // app: its resource library is looked up at each text, so that texts
  // asked for before it is loaded (an error of the start-up) are empty.
  explicit ConsoleTexts(CStUpdaterApp& app) : app_(app) {}

  // The text of the id; empty when there is no library or no such text.
  std::string Text(std::uint32_t id) const;
  // The text of the id with its directives filled (SafeFormat); empty as Text.
  std::string Format(std::uint32_t id, const std::vector<FormatArg>& args) const;
  // A UTF-8 text as the argument of a %s directive.
  static FormatArg Arg(const std::string& text);

  std::wstring TextOf(std::uint32_t id, bool forLog) override;
  std::wstring ProgressTextOf(std::int32_t type, bool forLog) override;
  std::wstring StatusTextOf(StStatus code) override;
  std::wstring TextWithNumber(std::uint32_t id, std::int64_t number) override;

 private:
  std::wstring Wide(std::uint32_t id) const;

  CStUpdaterApp& app_;
};
