// The texts of the string tables the resource libraries are built from
// (KIVO_STRINGS_DIR: "en.txt", "de.txt", ... of "id NAME = text" lines), for
// tests that hold a program's output to the table it came from.
#pragma once

#include <fstream>
#include <string>

// The text of an id in a language's table ("" when it has none).
inline std::string TableText(const std::string& language, int id) {
  std::ifstream in(std::string(KIVO_STRINGS_DIR) + "/" + language + ".txt");
  const std::string prefix = std::to_string(id) + " ";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    return line.substr(line.find(" = ") + 3);
  }
  return "";
}
