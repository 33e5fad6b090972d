/*
 * Reduces a Windows language identifier to a supported one and turns it into the path of that
 * language's resource library. The low ten bits select the language; the bits above them, the
 * sublanguage, matter only for Chinese. The functions keep no state.
 */
#include "app/language.h"

std::uint16_t SelectLanguage(std::uint16_t systemLanguage) {
  switch (systemLanguage & 0x3FF) {
    case 4: case 6: case 7: case 9: case 10: case 11: case 12: case 16: case 17: case 18: case 19: case 20:
    case 25: case 29:
      // The whole identifier is returned because LanguageFolder still needs the sublanguage: 1028
      // gives zh_TW.lproj, 2052 zh_CN.lproj.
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
    default: return "en.lproj";
  }
}

std::string ResourceLibraryPath(const std::string& root, std::uint16_t language) {
  return root + "/" + kResourceFolder + "/" + LanguageFolder(language) + "/res.dll";
}
