/*
 * Searches a proc tree for processes that keep one of the given nodes open, and turns the result
 * into a line of text. FindNodeHolders walks the numbered process folders, then the fd links of
 * each, and leaves a process at its first match. Two counters bound the walk, and a search that
 * reaches a bound returns what it has found so far.
 */
#include "platform/linux/node_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/linux/sysfs_disks.h"

namespace plat::linux_devices {

namespace {

// Bounds of one search: processes looked at, and open-file links read in all.
constexpr int kMostProcesses = 65536;
constexpr long kMostLinks = 1L << 20;

// Numeric names mark processes and open files; "self", "." and ".." fail here, and so does an
// empty name.
bool AllDigits(const char* text) {
  if (*text == 0) return false;
  for (; *text != 0; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// readlink() writes no closing zero, so the string is built from the returned length; a failed
// read gives an empty string.
std::string LinkTarget(const std::string& link) {
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

std::vector<NodeHolder> FindNodeHolders(const std::string& procRoot, const std::set<std::string>& nodes,
                                        const std::set<std::string>& devices, int ignorePid) {
  std::vector<NodeHolder> holders;
  DIR* proc = ::opendir(procRoot.c_str());
  if (proc == nullptr) return holders;
  int processes = 0;
  long links = 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (!AllDigits(entry->d_name)) continue;
    // The link bound is tested here too, because the break in the inner loop ends only the walk
    // through one process's files.
    if (++processes > kMostProcesses || links > kMostLinks) break;
    const int pid = std::atoi(entry->d_name);
    if (pid == ignorePid) continue;
    const std::string fdFolder = procRoot + "/" + entry->d_name + "/fd";
    DIR* fds = ::opendir(fdFolder.c_str());
    if (fds == nullptr) continue;  // another user's, or gone
    std::string held;
    while (const dirent* fd = ::readdir(fds)) {
      if (!AllDigits(fd->d_name)) continue;
      if (++links > kMostLinks) break;
      const std::string link = fdFolder + "/" + fd->d_name;
      const std::string target = LinkTarget(link);
      if (target.empty()) continue;
      if (nodes.count(target) != 0) {
        held = target;
        break;
      }
      struct stat st {};
      // stat() follows the link to the open file itself, so a node opened under another name is
      // still found: major 8, minor 17 is looked up as "8:17".
      if (target.compare(0, 5, "/dev/") == 0 && ::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
          devices.count(std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) != 0) {
        held = target;
        break;
      }
    }
    ::closedir(fds);
    if (held.empty()) continue;
    std::string name = SysfsAttribute(procRoot + "/" + entry->d_name + "/comm");
    if (name.empty()) name = "?";
    holders.push_back({pid, name, held});
  }
  ::closedir(proc);
  std::sort(holders.begin(), holders.end(), [](const NodeHolder& a, const NodeHolder& b) { return a.pid < b.pid; });
  return holders;
}

std::string HoldersText(const std::vector<NodeHolder>& holders) {
  std::string text;
  for (const NodeHolder& h : holders) {
    if (!text.empty()) text += ", ";
    text += h.name + " (pid " + std::to_string(h.pid) + ")";
  }
  return text;
}

}  // namespace plat::linux_devices
