/*
 * Looks up each text in the application's resource library at the moment it is asked for, and
 * gives an empty text while there is no library. Text and Format go through Wide and convert to
 * UTF-8 last; the RestoreTexts overrides return the library's wide text.
 */
#include "app/console/console_texts.h"

#include "app/st_resource.h"
#include "app/st_updater_app.h"
#include "core/string_ids.h"
#include "platform/text.h"

std::wstring ConsoleTexts::Wide(std::uint32_t id) const {
  std::wstring text;
  CStResource* resource = app_.Resource();
  // Clearing drops whatever a failed load may have left, so callers see failure only as an empty
  // text.
  if (resource == nullptr || resource->LoadText(id, text, false) != ST_OK) text.clear();
  return text;
}

std::string ConsoleTexts::Text(std::uint32_t id) const { return plat::WideToUtf8(Wide(id)); }

std::string ConsoleTexts::Format(std::uint32_t id, const std::vector<FormatArg>& args) const {
  const std::wstring format = Wide(id);
  // ConsoleFrontEnd falls back to its English prefix on this empty result.
  return format.empty() ? std::string() : plat::WideToUtf8(SafeFormat(format, args));
}

FormatArg ConsoleTexts::Arg(const std::string& text) { return plat::Utf8ToWide(text); }

// The id is swapped only here: Text, Format and TextWithNumber would still look up
// IDS_PLAYER_READY itself.
std::wstring ConsoleTexts::TextOf(std::uint32_t id, bool forLog) {
  CStResource* resource = app_.Resource();
  if (resource == nullptr) return L"";
  // The window's "Press Restore": the console goes on by itself (or asks).
  const std::uint32_t shown = id == IDS_PLAYER_READY ? IDS_CONSOLE_PLAYER_READY : id;
  return resource->TextOf(shown, forLog);
}

std::wstring ConsoleTexts::ProgressTextOf(std::int32_t type, bool forLog) {
  CStResource* resource = app_.Resource();
  return resource != nullptr ? resource->ProgressTextOf(type, forLog) : L"";
}

std::wstring ConsoleTexts::StatusTextOf(StStatus code) {
  CStResource* resource = app_.Resource();
  return resource != nullptr ? resource->StatusTextOf(code) : L"";
}

std::wstring ConsoleTexts::TextWithNumber(std::uint32_t id, std::int64_t number) {
  CStResource* resource = app_.Resource();
  return resource != nullptr ? resource->TextWithNumber(id, number) : L"";
}
