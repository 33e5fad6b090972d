/*
 * Turns mountinfo text into entries and picks out the mounts of given devices. ReadMountInfo
 * passes the file's stream to ParseMountInfo. The resulting table goes to MountsOfDevices, which
 * sorts out what an unmount would touch and in which order, or to MountPointsOfDisk, which gives
 * one disk's paths. Nothing is kept between calls, so an answer is only as fresh as the table
 * passed in.
 */
#include "platform/linux/mount_table.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace plat::linux_devices {

namespace {

// mountinfo escapes blanks, tabs, line breaks and backslashes as octal (\040).
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash: "A\040B" gives "A B", since octal 040 is 32. A
    // backslash without three octal digits after it is copied as it stands.
    if (field[i] == '\\' && field.size() - i > 3) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool Number(const std::string& text, int* value) {
  // Nine digits at most keep the value within a 32-bit int, so atoi cannot overflow; signs and
  // blanks are refused too.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::atoi(text.c_str());
  return true;
}

// "/a/b" lies inside "/a" (and inside "/"), "/ab" does not.
bool Inside(const std::string& path, const std::string& folder) {
  // A path equal to the folder is not inside it; MountsOfDevices finds a mount on the very same
  // point through its parents instead.
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::istream& in) {
  std::vector<MountEntry> table;
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root point options [optional fields...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, field;
    if (!(fields >> id >> parent >> device >> root >> point >> options)) continue;
    bool separator = false;
    // The number of optional fields varies and may be zero, so the type and source can only be
    // found by reading up to the "-".
    while (fields >> field) {
      if (field == "-") {
        separator = true;
        break;
      }
    }
    MountEntry entry;
    std::string type, source;
    if (!separator || !(fields >> type >> source)) continue;
    if (!Number(id, &entry.id) || !Number(parent, &entry.parentId)) continue;
    if (device.find(':') == std::string::npos) continue;
    entry.device = device;
    entry.point = Unescape(point);
    entry.source = Unescape(source);
    entry.type = Unescape(type);
    table.push_back(std::move(entry));
  }
  return table;
}

std::vector<MountEntry> ReadMountInfo(const std::string& file) {
  std::ifstream in(file);
  if (!in) return {};
  return ParseMountInfo(in);
}

DiskMounts MountsOfDevices(const std::vector<MountEntry>& table, const std::set<std::string>& devices) {
  std::map<int, const MountEntry*> byId;
  for (const MountEntry& m : table) byId[m.id] = &m;
  auto isOwn = [&devices](const MountEntry& m) { return devices.count(m.device) != 0; };
  // How deep a mount lies in the tree (bounded: a table that loops ends).
  auto depth = [&byId](const MountEntry& m) {
    int d = 0;
    // The walk normally ends at a parent id that is not in the table, as with the topmost mount.
    for (auto it = byId.find(m.parentId); it != byId.end() && d <= static_cast<int>(byId.size());
         it = byId.find(it->second->parentId))
      ++d;
    return d;
  };
  auto onOwn = [&](const MountEntry& m) {
    int steps = 0;
    for (auto it = byId.find(m.parentId); it != byId.end() && steps <= static_cast<int>(byId.size());
         it = byId.find(it->second->parentId), ++steps)
      if (isOwn(*it->second)) return true;
    return false;
  };
  DiskMounts result;
  for (const MountEntry& m : table) {
    if (isOwn(m)) result.own.push_back(m);
  }
  for (const MountEntry& m : table) {
    if (isOwn(m)) continue;
    // Both tests are needed. Another device mounted over "/media/a" itself is not inside that
    // path, but its parent id leads to the disk's own mount.
    const bool insideOwn = std::any_of(result.own.begin(), result.own.end(),
                                       [&m](const MountEntry& o) { return Inside(m.point, o.point); });
    if (insideOwn || onOwn(m)) result.stacked.push_back(m);
  }
  // Deepest first: a mount at depth 3 comes before the one at depth 2 that carries it. Equal
  // depths keep the table's order.
  std::stable_sort(result.own.begin(), result.own.end(),
                   [&depth](const MountEntry& a, const MountEntry& b) { return depth(a) > depth(b); });
  return result;
}

std::vector<std::string> MountPointsOfDisk(const std::string& blockNode, const std::vector<SysfsDisk>& disks,
                                           const std::vector<MountEntry>& table) {
  std::set<std::string> devices;
  for (const SysfsDisk& disk : disks) {
    if ("/dev/" + disk.name != blockNode) continue;
    for (const auto& [node, number] : disk.devNumbers) devices.insert(number);
  }
  std::vector<std::string> points;
  if (devices.empty()) return points;
  for (const MountEntry& mount : table) {
    if (devices.count(mount.device) == 0) continue;
    // One point can appear several times, when mounts of the disk are stacked on the same folder.
    if (std::find(points.begin(), points.end(), mount.point) == points.end()) points.push_back(mount.point);
  }
  return points;
}

}  // namespace plat::linux_devices
