// The tests' system services in the Windows build: the C runtime's
// _putenv_s. The Linux checkers cannot run here: the checks that need them
// are deferred to the Linux side (outside_check.h), so starting a program
// only reports that it cannot.
#include "support/test_host.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace test_host {

void SetVariable(const std::string& name, const std::string& value) { ::_putenv_s(name.c_str(), value.c_str()); }

void SetVariable(const std::string& name, const char* value) { ::_putenv_s(name.c_str(), value); }

void SetVariable(const std::string& name, const std::filesystem::path& folder) {
  ::_wputenv_s(std::filesystem::path(name).c_str(), folder.c_str());
}

// An empty value removes the variable from the C runtime's environment.
void UnsetVariable(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

bool CanRunTools() { return false; }

ToolResult RunTool(const std::string& command) {
  return {-1, "cannot run '" + command + "' in the Windows build: the Linux checkers are deferred\n"};
}

std::vector<ToolResult> RunPrograms(const std::vector<Program>& programs, const std::string&) {
  std::vector<ToolResult> results(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (!programs[i].arguments.empty()) results[i].output = "cannot start " + programs[i].arguments[0] + "\n";
  }
  return results;
}

std::string Tool(const std::string& name) { return name; }

// The whole range is read (the system is not asked where the data lies),
// and blocks of zeros are skipped over, so that the copy stays sparse.
bool CopySparse(const std::string& from, std::uint64_t offset, std::uint64_t length, const std::string& to) {
  std::ifstream in(test_host::PathOf(from), std::ios::binary);
  std::ofstream out(test_host::PathOf(to), std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<char> block(1 << 20);
  std::uint64_t done = 0;
  while (done < length && in) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
    in.read(block.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    const bool zeros = block[0] == 0 && std::memcmp(block.data(), block.data() + 1, got - 1) == 0;
    if (!zeros) {
      out.seekp(static_cast<std::streamoff>(done));
      out.write(block.data(), static_cast<std::streamsize>(got));
    }
    done += got;
  }
  out.close();
  if (!out) return false;
  std::error_code error;
  std::filesystem::resize_file(test_host::PathOf(to), length, error);
  return !error;
}

std::string FileExtents(const std::string& path) {
  std::ifstream in(test_host::PathOf(path), std::ios::binary);
  if (!in) return "unreadable";
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(test_host::PathOf(path), error);
  std::ostringstream out;
  out << "size " << size;
  std::vector<char> block(1 << 20);
  for (std::uintmax_t at = 0; in && at < size;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (block[0] != 0 || std::memcmp(block.data(), block.data() + 1, got - 1) != 0) {
      // FNV-1a over the block, byte by byte.
      std::uint64_t digest = 1469598103934665603ull;
      for (std::size_t i = 0; i < got; ++i) digest = (digest ^ static_cast<unsigned char>(block[i])) * 1099511628211ull;
      out << " " << at << "+" << got << ":" << digest;
    }
    at += got;
  }
  return out.str();
}

}  // namespace test_host
