// What the tests need of the system they run on, where Linux and Windows
// differ: environment variables, and starting outside programs. One
// implementation per system (posix/test_host.cpp, windows/test_host.cpp),
// chosen by the build; the test sources themselves stay the same on both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ToolResult {
  int status = -1;
  std::string output;
};

// One outside program, run without a shell: its argument list, and the
// variables it gets besides the process's own ("NAME=value").
struct Program {
  std::vector<std::string> arguments;
  std::vector<std::string> extraEnvironment;
};

namespace test_host {

// A path from UTF-8 text and back, the same on every system (the narrow
// calls of the Windows runtime would read the text in the ANSI code page).
inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Sets, or removes, a variable of this process's environment.
void SetVariable(const std::string& name, const std::string& value);
void SetVariable(const std::string& name, const char* value);
// A folder as the system's own calls take it (UTF-16 on Windows).
void SetVariable(const std::string& name, const std::filesystem::path& folder);
void UnsetVariable(const std::string& name);

// Whether outside programs (the Linux checkers) can run here and now. Where
// they cannot, the checks that need them are deferred (outside_check.h).
bool CanRunTools();

// Runs the programs at the same time (a check's tools do not depend on each
// other) and waits for all of them; each result holds its program's exit
// status and its output, standard error included. scratch: a folder for the
// outputs while they run. Where no program can run, each result says so.
std::vector<ToolResult> RunPrograms(const std::vector<Program>& programs, const std::string& scratch);

// A command line run by the shell, its standard error joined to its output.
ToolResult RunTool(const std::string& command);

// The first of the usual places where a checker lives (sbin is not on every
// user's PATH); the bare name when none holds it.
std::string Tool(const std::string& name);

// Copies the bytes [offset, offset + length) of a file into a new file that
// stays sparse: blocks of zeros are left as holes, and where the system can
// tell where the source holds data, only that is read.
bool CopySparse(const std::string& from, std::uint64_t offset, std::uint64_t length, const std::string& to);

// "offset+length:digest" for every extent of data in the file, and its
// size: what two moments of a sparse file are compared by. Where the system
// cannot tell its extents, blocks of 1 MiB that hold anything but zeros
// stand for them.
std::string FileExtents(const std::string& path);

}  // namespace test_host

// The tests call these by their short names.
using test_host::CopySparse;
using test_host::RunPrograms;
using test_host::RunTool;
using test_host::Tool;
