// What an emulated player holds, in a form two moments can be compared by:
// its drive table and every byte of its drives. Sparse drive files are read
// only where they hold data, in large blocks, so a player of gigabytes costs
// little more than its written sectors.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_host.h"

using test_host::FileExtents;

// The drive table lines of player.txt and the content of every drive file.
inline std::string PlayerMedia(const std::string& directory) {
  std::map<std::string, std::string> parts;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // The lock is whoever drives the player, not the player.
    if (name == "player.lock") continue;
    if (name == "player.txt") {
      std::ifstream in(entry.path());
      std::string line, table;
      while (std::getline(in, line)) {
        if (line.rfind("table", 0) == 0 || line.rfind("drive", 0) == 0 || line.rfind("mode", 0) == 0)
          table += line + "\n";
      }
      parts[name] = table;
    } else if (entry.is_regular_file()) {
      parts[name] = FileExtents(entry.path().string());
    }
  }
  std::string all;
  for (const auto& [name, part] : parts) all += name + ": " + part + "\n";
  return all;
}
