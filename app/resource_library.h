// A per-language resource library ("res.dll"): string tables, read and
// checked, never run. It comes in one of two forms, told apart by its first
// bytes:
//
// - a Windows resource library (what the Windows build makes with the
//   resource compiler): a PE file whose string tables (resource type 6) hold
//   the texts in blocks of sixteen, block id/16 + 1, entry id % 16, each a
//   UTF-16 length and that many UTF-16 units; an empty entry is no text. The
//   first language of each block is taken (a library holds one);
// - the data file the Linux build makes:
//     bytes 0-7   "KRESLIB1"
//     bytes 8-11  entry count (little-endian)
//     then per entry: id (4 bytes), byte length (4 bytes), the UTF-8 text
//
// A file that is cut short, too large or of neither form does not load, nor
// does a program file without string tables. An entry whose text is longer
// than kMaxTextBytes (in UTF-8), or that repeats an id, is left out; ids the
// program does not know are simply never asked for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ResourceLibrary {
 public:
  static constexpr std::uint32_t kMaxTextBytes = 16384;
  static constexpr std::uint32_t kMaxEntries = 65536;
  static constexpr std::uint64_t kMaxFileBytes = 16u << 20;

  // Through the system's own loader where it has one (Windows:
  // platform/os/os_string_library.h), else, and for a file it does not take,
  // read here. Null, with an error code of the interface in *error, when the
  // file cannot be read or is not a resource library.
  static std::shared_ptr<ResourceLibrary> Load(const std::string& path, std::uint32_t* error);
  static std::shared_ptr<ResourceLibrary> FromBytes(const std::vector<std::uint8_t>& bytes);
  // The data file's form (the Windows build's libraries are the resource
  // compiler's).
  static std::vector<std::uint8_t> Serialize(const std::map<std::uint32_t, std::string>& texts);

  // False when the library has no text for the id.
  bool Find(std::uint32_t id, std::wstring* text) const;
  std::size_t TextCount() const { return texts_.size(); }

 private:
  static std::shared_ptr<ResourceLibrary> FromDataFile(const std::vector<std::uint8_t>& bytes);
  static std::shared_ptr<ResourceLibrary> FromProgramFile(const std::vector<std::uint8_t>& bytes);
  // Keeps the first text of an id, when it is not too long.
  void Add(std::uint32_t id, std::string_view utf8);

  std::map<std::uint32_t, std::wstring> texts_;
};
