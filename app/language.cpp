/*
 * Chooses the language of the program's texts and locates the resource library for it.
 * UseUserLanguage drives the chain: it reads the locale variables, ChooseLanguage turns them into
 * an identifier, and HasResourceLibrary checks on disk whether a LANGUAGE entry can be served. The
 * result is stored in the shared machine object, so code that reads the user language from there
 * must run afterwards.
 */
#include "app/language.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/files.h"
#include "platform/host_machine.h"

// The sublanguage survives: 0x0C0C has primary language 12 and comes back unchanged, while 0x0416
// has 22 and becomes 9.
std::uint16_t SelectLanguage(std::uint16_t systemLanguage) {
  switch (systemLanguage & 0x3FF) {
    case 4: case 6: case 7: case 9: case 10: case 11: case 12: case 16: case 17: case 18: case 19: case 20:
    case 25: case 29:
      return systemLanguage;
    default:
      return 9;
  }
}

std::string LanguageFolder(std::uint16_t language) {
  const std::uint16_t primary = language & 0x3FF;
  const std::uint16_t sublanguage = static_cast<std::uint16_t>(language >> 10);
  switch (primary) {
    case 4: return sublanguage == 1 ? "zh_TW.lproj" : "zh_CN.lproj";
    case 6: return "da.lproj";
    case 7: return "de.lproj";
    case 10: return "es.lproj";
    case 11: return "fi.lproj";
    case 12: return "fr.lproj";
    case 16: return "it.lproj";
    case 17: return "ja.lproj";
    case 18: return "ko.lproj";
    case 19: return "nl.lproj";
    case 20: return "nb.lproj";
    case 25: return "ru.lproj";
    case 29: return "sv.lproj";
    // English has no case of its own and shares this one with unsupported languages.
    default: return "en.lproj";
  }
}

std::string ResourceLibraryPath(const std::string& root, std::uint16_t language) {
  return root + "/" + kResourceFolder + "/" + LanguageFolder(language) + "/res.dll";
}

namespace {

std::string ExecutableFolder() {
  char path[4096];
  // A failed call returns 0, which leaves the path empty and the folder ".".
  const plat::DWORD n = plat::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path, n);
  const std::size_t slash = folder.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

}  // namespace

std::string ResourceRoot() {
  const std::string folder = ExecutableFolder();
  std::error_code ec;
  if (std::filesystem::is_directory(folder + "/" + kResourceFolder, ec)) return folder;
  const std::string installed = folder + "/../share/kivotumbra-reset";
  if (std::filesystem::is_directory(installed + "/" + kResourceFolder, ec)) return installed;
  // Neither place has the resource folder; the path returned still lets later file checks fail
  // normally.
  return folder;
}

bool HasResourceLibrary(std::uint16_t language, const std::string& root) {
  std::error_code ec;
  return std::filesystem::is_regular_file(ResourceLibraryPath(root.empty() ? ResourceRoot() : root, language), ec);
}

LocaleEnvironment LocaleEnvironment::Current() {
  auto get = [](const char* name) {
    // Unset and empty variables both become "", which ChooseLanguage skips alike.
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  return {get("LANGUAGE"), get("LC_ALL"), get("LC_MESSAGES"), get("LANG")};
}

std::uint16_t ChooseLanguage(const std::string& langOption, const LocaleEnvironment& environment,
                             const std::function<bool(std::uint16_t)>& hasLibrary) {
  if (!langOption.empty()) return plat::HostMachine::LangIdFromLocale(langOption);
  std::string locale;
  // The first non-empty value decides alone: LC_ALL=C hides LANG=de_DE, and LANGUAGE is then
  // ignored too.
  for (const std::string* value : {&environment.lcAll, &environment.lcMessages, &environment.lang}) {
    if (!value->empty()) {
      locale = *value;
      break;
    }
  }
  const bool cLocale = locale.empty() || locale == "C" || locale == "POSIX";
  if (!cLocale) {
    std::string_view list = environment.language;
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      // Without a colon substr takes the whole rest. "ru:de" gives "ru", then "de"; the list
      // shrinks each round, so the loop ends.
      const std::string_view entry = list.substr(0, colon);
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
      if (entry.empty()) continue;
      // gettext stops at "C": the untranslated texts, which are English.
      if (entry == "C" || entry == "POSIX") return 0x0409;
      // The library check alone would not rule out an unsupported language, since LanguageFolder
      // maps it to en.lproj and the English library would be found.
      const std::uint16_t id = plat::HostMachine::LocaleLangId(entry);
      // A language the utility does not speak ("pt") has no library: the
      // next entry is tried, as gettext tries the next catalog.
      if (id != 0 && SelectLanguage(id) == id && hasLibrary(id)) return id;
    }
  }
  return plat::HostMachine::LangIdFromLocale(locale);
}

std::uint16_t UseUserLanguage(const std::string& langOption) {
  const std::uint16_t chosen = ChooseLanguage(langOption, LocaleEnvironment::Current(),
                                              [](std::uint16_t language) { return HasResourceLibrary(language); });
  // The machine receives the unreduced identifier; only the return value goes through
  // SelectLanguage.
  plat::HostMachine::Instance().SetUserLanguage(chosen);
  return SelectLanguage(chosen);
}
