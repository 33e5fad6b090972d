// The outside checkers of a FAT volume: fsck.fat (dosfstools), sfdisk
// (util-linux) and mtools, run on image files the tests cut out of a disk.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

struct ToolResult {
  int status = -1;
  std::string output;
};

inline ToolResult RunTool(const std::string& command) {
  ToolResult result;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The first of the usual places where a checker lives (sbin is not on every
// user's PATH).
inline std::string Tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = dir + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

// Writes the sectors [first, first + count) of a disk into a sparse image
// file: read(sector, 512 bytes) is called only for the sectors listed.
inline bool CutImage(const std::string& path, std::uint64_t first, std::uint64_t count,
                     const std::vector<std::uint64_t>& sectors,
                     const std::function<bool(std::uint64_t, std::uint8_t*)>& read) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(count * 512)) == 0;
  std::uint8_t sector[512];
  for (std::uint64_t s : sectors) {
    if (s < first || s >= first + count) continue;
    ok = ok && read(s, sector) &&
         ::pwrite(fd, sector, 512, static_cast<off_t>((s - first) * 512)) == 512;
  }
  ::close(fd);
  return ok;
}

// fsck.fat -n, accepting exactly the two notes the layout itself causes: the
// label field of zero bytes in the boot sector, and the free-cluster count
// left unknown in FSInfo. Empty text: the volume passed; else what failed.
inline std::string FsckProblems(const std::string& image) {
  const ToolResult r = RunTool(Tool("fsck.fat") + " -n " + image);
  std::string problems;
  std::size_t start = 0;
  while (start < r.output.size()) {
    std::size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(start, end - start);
    start = end + 1;
    const bool expected = line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
                          line == "Label '' stored in boot sector is not valid." ||
                          line == "  Auto-removing label from boot sector." ||
                          line.rfind("Free cluster summary uninitialized (should be ", 0) == 0 ||
                          line == "Leaving filesystem unchanged." ||
                          (line.rfind(image + ": ", 0) == 0 && line.find(" files, ") != std::string::npos);
    if (!expected) problems += line + "\n";
  }
  if (r.status != 0 && r.status != 1) problems += "fsck.fat exited with " + std::to_string(r.status) + "\n";
  return problems;
}
