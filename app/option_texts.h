// The program's option words and their localized usage, read from the
// resource libraries of the current language and of English before the
// start-up: both front-ends parse their command line with them
// (app/restore_options.h), so a word means the same in the console and
// in the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/st_resource.h"
#include "core/st_config_info.h"
#include "app/restore_options.h"

class OptionTexts {
 public:
  // language: a Windows language identifier (app/language.h).
  explicit OptionTexts(std::uint16_t language);
  OptionTexts(const OptionTexts&) = delete;
  OptionTexts& operator=(const OptionTexts&) = delete;

  RestoreOptionWords Words();
  // The option words' part of the usage, in the current language, naming
  // the program as programName; empty when the library has no such text.
  std::string Usage(const std::wstring& programName);
  // A text of the current language (of English where it has none), as
  // UTF-8; empty when neither library has it.
  std::string Text(std::uint32_t id);
  // An option's help text id after column (the option and the blanks before
  // its text, "      --record FILE    "), broken into lines of at most 80
  // columns (WrappedUsageText); empty when neither library has the text.
  std::string HelpLines(std::uint32_t id, const std::string& column);
  // What is wrong with a command line, in the current language: the text
  // of error.id with its values.
  std::string UsageErrorText(const UsageError& error);

 private:
  static std::string Word(CStResource& resource, std::uint32_t id);

  CStConfigInfo currentConfig_{"CStConfigInfo"};
  CStConfigInfo englishConfig_{"CStConfigInfo"};
  CStResource current_;
  CStResource english_;
};

// text after column, broken at blanks into lines of at most width terminal
// columns (a character of the wide scripts counts two), each continuation
// indented as far as column is wide; ends with a line feed.
std::string WrappedUsageText(const std::wstring& text, const std::string& column, std::size_t width = 80);

// The columns UTF-8 text takes on a terminal: two for each character of the
// wide scripts (CJK, Hangul, full-width forms), one for every other.
std::size_t TerminalColumns(const std::string& text);
