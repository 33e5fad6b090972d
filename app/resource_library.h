// A per-language resource library ("res.dll"): a data file of string tables,
// read and checked, never run.
//
//   bytes 0-7   "KRESLIB1"
//   bytes 8-11  entry count (little-endian)
//   then per entry: id (4 bytes), byte length (4 bytes), the UTF-8 text
//
// A file that is cut short, too large or not of this form does not load. An
// entry whose text is longer than kMaxTextBytes, or that repeats an id, is
// left out; ids the program does not know are simply never asked for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ResourceLibrary {
 public:
  static constexpr std::uint32_t kMaxTextBytes = 16384;
  static constexpr std::uint32_t kMaxEntries = 65536;
  static constexpr std::uint64_t kMaxFileBytes = 16u << 20;

  // Null, with an error code of the interface in *error, when the file cannot
  // be read or is not a resource library.
  static std::shared_ptr<ResourceLibrary> Load(const std::string& path, std::uint32_t* error);
  static std::shared_ptr<ResourceLibrary> FromBytes(const std::vector<std::uint8_t>& bytes);
  static std::vector<std::uint8_t> Serialize(const std::map<std::uint32_t, std::string>& texts);

  // False when the library has no text for the id.
  bool Find(std::uint32_t id, std::wstring* text) const;
  std::size_t TextCount() const { return texts_.size(); }

 private:
  std::map<std::uint32_t, std::wstring> texts_;
};
