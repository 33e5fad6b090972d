// A Windows process gets its arguments as one command line, which its C
// runtime splits again (the MSVCRT rules: blanks and tabs separate, quotes
// group, backslashes are literal unless a quote follows them). These build
// that line so that each argument arrives whole. Pure text, so that it is
// tested on every system.
#pragma once

#include <string>
#include <vector>

namespace plat::os {

// The argument as the splitter reads it back: as it is when it has no
// blank, tab, line break or quote (and is not empty), else between quotes,
// each quote in it escaped and the backslashes before a quote (or before
// the closing one) doubled.
std::string QuotedArgument(const std::string& argument);

// The whole command line: the program between quotes (the splitter reads
// the program's name without escapes, and a Windows path holds no quote),
// then each argument quoted, separated by one blank.
std::string QuotedCommandLine(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace plat::os
