#include "platform/os/command_line_quote.h"

namespace plat::os {

std::string QuotedArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char ch : argument) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote escape it: each one doubled, and one more
    // for the quote itself. Elsewhere they stand for themselves.
    if (ch == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += ch;
  }
  // Before the closing quote, doubled so that it closes.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string QuotedCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = "\"" + program + "\"";
  for (const std::string& a : arguments) line += " " + QuotedArgument(a);
  return line;
}

}  // namespace plat::os
