// The tests' system services on Linux: setenv, posix_spawn, popen, and
// SEEK_DATA/SEEK_HOLE for sparse copies.
#include "support/test_host.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

// Changes the process environment, runs outside programs and reads sparse files for the tests
// through POSIX calls. Programs run in one of two ways: a shell command line read through a pipe,
// or argument lists spawned side by side whose output is collected from scratch files. Both pass
// on the current environment, so a variable must be set before the program that needs it starts.
// Failures come back as values (status -1, false or the text "unreadable").
extern char** environ;

namespace test_host {

void SetVariable(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void SetVariable(const std::string& name, const char* value) { ::setenv(name.c_str(), value, 1); }

void SetVariable(const std::string& name, const std::filesystem::path& folder) {
  ::setenv(name.c_str(), folder.c_str(), 1);
}

void UnsetVariable(const std::string& name) { ::unsetenv(name.c_str()); }

bool CanRunTools() { return true; }

ToolResult RunTool(const std::string& command) {
  ToolResult result;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
  const int status = ::pclose(pipe);
  // An exit code of 2 comes back as 2; a command that did not exit normally, such as a shell
  // killed by a signal, gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Starts every program before waiting for the first, so they overlap. Results, children and output
// files share the index of their program, which keeps results in input order whichever finishes
// first. Output goes to files because a child writing to a pipe could block once it filled while
// this process waits for an earlier child.
std::vector<ToolResult> RunPrograms(const std::vector<Program>& programs, const std::string& scratch) {
  std::vector<ToolResult> results(programs.size());
  std::vector<pid_t> children(programs.size(), -1);
  std::vector<std::string> outputs(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Program& program = programs[i];
    if (program.arguments.empty()) continue;
    outputs[i] = scratch + "/tool-output-" + std::to_string(::getpid()) + "-" + std::to_string(i) + ".txt";
    std::vector<char*> argv;
    // The pointers borrow the strings' storage, so the strings must stay unchanged until the spawn
    // call returns.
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
    // Must follow the open of descriptor 1: sharing that one open file gives both streams a common
    // offset, so neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    // The search through PATH is what makes the bare name returned by Tool usable. A failed start
    // leaves -1 in children.
    if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) children[i] = child;
    posix_spawn_file_actions_destroy(&actions);
  }
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (children[i] < 0) {
      // The file actions may have created the output file before the program itself failed to
      // start.
      if (!outputs[i].empty()) ::unlink(outputs[i].c_str());
      if (!programs[i].arguments.empty()) results[i].output = "cannot start " + programs[i].arguments[0] + "\n";
      continue;
    }
    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait; without the retry the child would not be reaped and its
    // status would be lost.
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

std::string Tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = dir + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

// Only the extents the source holds as data (SEEK_DATA and SEEK_HOLE) are
// read, in blocks of 1 MiB: cutting the volume out of a 64 GiB emulated data
// drive so copies the megabytes that were written, not the gigabytes of the
// drive. Where the file system cannot tell holes, the whole range is read.
bool CopySparse(const std::string& from, std::uint64_t offset, std::uint64_t length, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // Setting the full length first lets skipped ranges read as zeros, including a hole at the very
  // end.
  bool ok = ::ftruncate(out, static_cast<off_t>(length)) == 0;
  const std::uint64_t end = offset + length;
  std::vector<std::uint8_t> block(1 << 20);
  std::uint64_t at = offset;
  while (ok && at < end) {
    off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but hole from here on
    // Any other error means holes cannot be told here, so the rest counts as data.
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
      // Positions shift by offset: with offset 1048576, source byte 1052672 lands at 4096. A short
      // write counts as failure.
      if (!zeros) ok = ::pwrite(out, block.data(), got, static_cast<off_t>(p - offset)) == n;
      p += got;
    }
    // Continues behind this extent; the at + 1 guarantees progress even if stop has not moved.
    at = std::max<std::uint64_t>(stop, at + 1);
  }
  // The close comes first so that it runs even after a failure, and an error it reports makes the
  // copy fail.
  ok = ::close(out) == 0 && ok;
  ::close(in);
  return ok;
}

// Only the extents the file system holds as data are read.
std::string FileExtents(const std::string& path) {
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
    // A read of 20 bytes is mixed in as two 8-byte words and then 4 single bytes. This gives other
    // digests than hashing byte by byte, so compare only strings made by this same routine.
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
    // An extent from 4096 up to 12288 is written as "4096+8192:" and its digest; a file that is
    // all hole yields only its size.
    out << " " << data << "+" << (hole - data) << ":" << digest;
    at = hole;
  }
  ::close(fd);
  return out.str();
}

}  // namespace test_host
