// The language rules: which system languages the utility speaks, and the
// folder of the resource library for a language.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The system language when its primary language is one the utility speaks
// (4, 6, 7, 9, 10, 11, 12, 16, 17, 18, 19, 20, 25, 29), else English (9).
std::uint16_t SelectLanguage(std::uint16_t systemLanguage);

// "de.lproj", "zh_TW.lproj", … ("en.lproj" for anything else).
std::string LanguageFolder(std::uint16_t language);

// The folder of the resource libraries beside the executable.
inline constexpr const char* kResourceFolder = "KivotumbraResetUtility.Resources";

// <root>/KivotumbraResetUtility.Resources/<folder>/res.dll
std::string ResourceLibraryPath(const std::string& root, std::uint16_t language);

// Where the resource libraries lie: beside the executable in a build tree,
// under share/ in an installed one (bin/../share/kivotumbra-reset), so both
// work wherever they were put.
std::string ResourceRoot();

// The library of exactly this language lies in root (ResourceRoot() when
// empty): no English one in its place.
bool HasResourceLibrary(std::uint16_t language, const std::string& root = "");

// The environment a language is chosen from, as gettext programs read it.
struct LocaleEnvironment {
  std::string language;    // LANGUAGE: "ru:de", a list of preferences
  std::string lcAll;       // LC_ALL
  std::string lcMessages;  // LC_MESSAGES
  std::string lang;        // LANG
  static LocaleEnvironment Current();
};

// The language of every text, chosen as gettext programs choose theirs:
// langOption (--lang, a known language or empty), else the first entry of
// LANGUAGE whose resource library exists (hasLibrary; an entry "C" means
// English), else the locale: the first of LC_ALL, LC_MESSAGES and LANG that
// is set. As in gettext, LANGUAGE is passed over when that locale is "C" or
// "POSIX" (or none is set, which is "C"): a program run under the C locale
// speaks English whatever LANGUAGE says. A Windows language identifier.
std::uint16_t ChooseLanguage(const std::string& langOption, const LocaleEnvironment& environment,
                             const std::function<bool(std::uint16_t)>& hasLibrary);

// At the start of both programs: the language chosen (ChooseLanguage with
// the libraries beside the program) becomes the machine's user language
// (plat::HostMachine::SetUserLanguage), which everything after reads.
// Returns it, reduced to one the utility speaks (SelectLanguage).
std::uint16_t UseUserLanguage(const std::string& langOption);
