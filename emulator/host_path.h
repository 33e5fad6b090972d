// The emulator keeps the host's paths as UTF-8 strings. std::filesystem takes
// them as UTF-8 only through char8_t: a plain string would be read in the
// ANSI code page on Windows, mangling names outside it. On Linux both are
// the same bytes.
#pragma once

#include <filesystem>
#include <string>

namespace emu {

inline std::filesystem::path HostPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace emu
