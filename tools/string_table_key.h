// The key of a text line in the readable string tables: "id" in every
// language, "id NAME" in the English table, whose names become the
// constants of core/string_ids.h. Shared by make-resources, which builds the
// libraries, and make-string-ids, which writes the header; header-only, as
// the header's generator must not link the libraries that include it.
#pragma once

#include <cstdint>
#include <string>

struct StringTableKey {
  std::uint32_t id = 0;
  std::string name;  // empty in the tables without names
};

// Whether a table's keys carry names.
enum class KeyNames {
  kNone,      // the translations
  kOptional,  // the English table, read for its texts
  kRequired,  // the English table, read for the constants
};

// Reads KEY into out. Answers an empty text, or what is wrong with the key.
inline std::string ParseStringTableKey(const std::string& key, KeyNames names, StringTableKey& out) {
  const std::size_t blank = key.find_first_of(" \t");
  const std::string number = key.substr(0, blank);
  std::string name;
  if (blank != std::string::npos) {
    const std::size_t start = key.find_first_not_of(" \t", blank);
    name = key.substr(start);
  }
  if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
    return "not an id: " + key;
  out.id = static_cast<std::uint32_t>(std::stoul(number));
  out.name.clear();
  if (names == KeyNames::kNone && !name.empty()) return "only the English table names its ids: " + key;
  if (name.empty()) {
    if (names == KeyNames::kRequired) return "id " + number + " has no name (\"id NAME = text\")";
    return "";
  }
  const bool wellFormed = name.size() > 4 && name.compare(0, 4, "IDS_") == 0 &&
                          name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
  if (!wellFormed) return "not a name (IDS_ and capitals, digits, underscores): " + name;
  out.name = name;
  return "";
}
