// The lines of the readable string tables ("KEY = TEXT"): the key, "id" in
// every language, "id NAME" in the English table, whose names become the
// constants of core/string_ids.h, and the text with its escapes. Shared by
// make-resources, which builds the libraries, make-string-ids, which writes
// the header, and kivo-strings, which turns tables into PO files and back;
// header-only, as the header's generator must not link the libraries that
// include it.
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

// A line or part of one without the blanks at its ends.
inline std::string TrimTableText(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// A table text with its escapes (\n, \r, \t, \s for a blank, \\) resolved
// into out. Answers an empty text, or what is wrong with the escapes.
inline std::string UnescapeTableText(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i >= text.size()) return "a backslash ends the text";
    switch (text[i]) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 's': out.push_back(' '); break;
      case '\\': out.push_back('\\'); break;
      default: return std::string("unknown escape \\") + text[i];
    }
  }
  return "";
}
