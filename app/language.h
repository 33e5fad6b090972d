// The language rules: which system languages the utility speaks, and the
// folder of the resource library for a language.
#pragma once

#include <cstdint>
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
