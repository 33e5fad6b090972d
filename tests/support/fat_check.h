// The outside checkers of a FAT volume: fsck.fat (dosfstools), sfdisk
// (util-linux) and mtools, run on image files the tests cut out of a disk.
#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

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

// One outside program, run without a shell: its argument list, and the
// variables it gets besides the process's own ("NAME=value").
struct Program {
  std::vector<std::string> arguments;
  std::vector<std::string> extraEnvironment;
};

// Runs the programs at the same time (a check's tools do not depend on each
// other) and waits for all of them; each result holds its program's exit
// status and its output, standard error included. scratch: a folder for the
// outputs while they run.
inline std::vector<ToolResult> RunPrograms(const std::vector<Program>& programs, const std::string& scratch) {
  std::vector<ToolResult> results(programs.size());
  std::vector<pid_t> children(programs.size(), -1);
  std::vector<std::string> outputs(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Program& program = programs[i];
    if (program.arguments.empty()) continue;
    outputs[i] = scratch + "/tool-output-" + std::to_string(::getpid()) + "-" + std::to_string(i) + ".txt";
    std::vector<char*> argv;
    for (const std::string& a : program.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables = program.extraEnvironment;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) variables.emplace_back(*e);
    std::vector<char*> envp;
    for (const std::string& v : variables) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputs[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) children[i] = child;
    posix_spawn_file_actions_destroy(&actions);
  }
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (children[i] < 0) {
      if (!outputs[i].empty()) ::unlink(outputs[i].c_str());
      if (!programs[i].arguments.empty()) results[i].output = "cannot start " + programs[i].arguments[0] + "\n";
      continue;
    }
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(children[i], &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == children[i]) results[i].status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const int fd = ::open(outputs[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) results[i].output.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
    }
    ::unlink(outputs[i].c_str());
  }
  return results;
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

// Copies the bytes [offset, offset + length) of a file into a new file that
// stays sparse: only the extents the source holds as data (SEEK_DATA and
// SEEK_HOLE) are read, in blocks of 1 MiB, and blocks of zeros are left as
// holes. Cutting the volume out of a 64 GiB emulated data drive so copies the
// megabytes that were written, not the gigabytes of the drive. Where the
// file system cannot tell holes, the whole range is read (still sparse).
inline bool CopySparse(const std::string& from, std::uint64_t offset, std::uint64_t length, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = ::ftruncate(out, static_cast<off_t>(length)) == 0;
  const std::uint64_t end = offset + length;
  std::vector<std::uint8_t> block(1 << 20);
  std::uint64_t at = offset;
  while (ok && at < end) {
    off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but hole from here on
    if (data < 0) data = static_cast<off_t>(at);
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(end);
    const std::uint64_t stop = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), end);
    for (std::uint64_t p = static_cast<std::uint64_t>(data); ok && p < stop;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), stop - p));
      const ssize_t n = ::pread(in, block.data(), want, static_cast<off_t>(p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;  // the source ends early: the rest reads as zeros
        p = stop;
        break;
      }
      const auto got = static_cast<std::size_t>(n);
      // All zeros when the first byte is and every byte equals the next.
      const bool zeros = block[0] == 0 && std::memcmp(block.data(), block.data() + 1, got - 1) == 0;
      if (!zeros) ok = ::pwrite(out, block.data(), got, static_cast<off_t>(p - offset)) == n;
      p += got;
    }
    at = std::max<std::uint64_t>(stop, at + 1);
  }
  ok = ::close(out) == 0 && ok;
  ::close(in);
  return ok;
}

// fsck.fat -n on an image, as a program to run.
inline Program FsckProgram(const std::string& image) { return {{Tool("fsck.fat"), "-n", image}, {}}; }

// What fsck.fat -n said of an image, accepting exactly the one note the
// layout itself causes: the free-cluster count left unknown in FSInfo. The
// volume must pass (exit 0): a boot sector whose label field is not a valid
// label, which fsck.fat would remove, fails. Empty text: the volume passed;
// else what failed.
inline std::string FsckProblemsIn(const ToolResult& r, const std::string& image) {
  std::string problems;
  std::size_t start = 0;
  while (start < r.output.size()) {
    std::size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(start, end - start);
    start = end + 1;
    const bool expected = line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
                          line.rfind("Free cluster summary uninitialized (should be ", 0) == 0 ||
                          line == "Leaving filesystem unchanged." ||
                          (line.rfind(image + ": ", 0) == 0 && line.find(" files, ") != std::string::npos);
    if (!expected) problems += line + "\n";
  }
  if (r.status != 0) problems += "fsck.fat exited with " + std::to_string(r.status) + "\n";
  return problems;
}

// fsck.fat -n run on an image, judged as FsckProblemsIn does.
inline std::string FsckProblems(const std::string& image) {
  const std::size_t slash = image.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : image.substr(0, slash);
  return FsckProblemsIn(RunPrograms({FsckProgram(image)}, folder).front(), image);
}
