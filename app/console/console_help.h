// kivo-restore's help and its usage errors, every text in the user's
// language (OptionTexts): the option names stay as typed, each option's help
// is a text of its own, laid out in columns a terminal of 80 shows whole.
#pragma once

#include <cstdio>
#include <string>

#include "app/option_texts.h"
#include "app/restore_options.h"

// The whole --help: usage, purpose, the Linux options, the program's option
// words (from the usage text of the command-line processor) and the exit
// statuses; every line at most 80 columns.
std::string ConsoleHelp(OptionTexts& texts);

// A usage error as Linux programs print it: one line naming the problem,
// "kivo-restore: ...", then the line that points to --help.
std::string UsageErrorLines(OptionTexts& texts, const UsageError& error);

// text on out, whole: false (errno set) when it could not be written.
bool WriteAll(std::FILE* out, const std::string& text);
