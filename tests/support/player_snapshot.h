// What an emulated player holds, in a form two moments can be compared by:
// its drive table and every byte of its drives. Sparse drive files are read
// only where they hold data, in large blocks, so a player of gigabytes costs
// little more than its written sectors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// "offset+length:digest" for every extent of data in the file, and its size.
inline std::string FileExtents(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "unreadable";
  std::ostringstream out;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  out << "size " << size;
  std::vector<char> block(1 << 20);
  off_t at = 0;
  while (at < size) {
    off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    // FNV-1a over the extent, eight bytes at a time (then byte by byte).
    std::uint64_t digest = 1469598103934665603ull;
    for (off_t p = data; p < hole;) {
      const ssize_t n = ::pread(fd, block.data(), static_cast<std::size_t>(std::min<off_t>(hole - p, block.size())), p);
      if (n <= 0) break;
      const auto got = static_cast<std::size_t>(n);
      std::size_t i = 0;
      for (; i + 8 <= got; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, block.data() + i, 8);
        digest = (digest ^ word) * 1099511628211ull;
      }
      for (; i < got; ++i) digest = (digest ^ static_cast<unsigned char>(block[i])) * 1099511628211ull;
      p += n;
    }
    out << " " << data << "+" << (hole - data) << ":" << digest;
    at = hole;
  }
  ::close(fd);
  return out.str();
}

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
