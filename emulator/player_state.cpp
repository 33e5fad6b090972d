#include "emulator/player_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace emu {

namespace {

std::string Hex8(std::uint8_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", v);
  return buf;
}

std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t* out) {
  if (text.empty()) return false;
  std::size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(text, &used, 0);
  } catch (...) {
    return false;
  }
  if (used != text.size() || v > max) return false;
  *out = v;
  return true;
}

bool ParseBool(const std::string& text, bool* out) {
  if (text == "yes" || text == "true" || text == "1") {
    *out = true;
    return true;
  }
  if (text == "no" || text == "false" || text == "0") {
    *out = false;
    return true;
  }
  return false;
}

bool ParseVersion(const std::string& text, Version* v) {
  unsigned a = 0, b = 0, c = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 0xFFFF || b > 0xFFFF || c > 0xFFFF)
    return false;
  v->major = static_cast<std::uint16_t>(a);
  v->minor = static_cast<std::uint16_t>(b);
  v->revision = static_cast<std::uint16_t>(c);
  return true;
}

// The longest text of the property list a player.txt may give.
constexpr std::size_t kMaxListText = 64;

// One line of player.txt holds a text with line breaks, tabs and blanks at
// its ends as \n, \t and \s (and a backslash as \\).
std::string EscapeLine(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c == ' ' && (i == 0 || i + 1 == text.size())) out += "\\s";
    else out += c;
  }
  return out;
}

bool UnescapeLine(const std::string& line, std::string* text) {
  text->clear();
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      if (static_cast<unsigned char>(line[i]) < 0x20) return false;
      text->push_back(line[i]);
      continue;
    }
    if (++i == line.size()) return false;
    switch (line[i]) {
      case 'n': text->push_back('\n'); break;
      case 't': text->push_back('\t'); break;
      case 's': text->push_back(' '); break;
      case '\\': text->push_back('\\'); break;
      default: return false;
    }
  }
  return true;
}

constexpr const char* kDriveForm = "drive: number type tag size sector-size a.b.c a.b.c";

// The value of a "drive" line.
bool ParseDrive(const std::string& value, Drive* d) {
  std::istringstream parts(value);
  std::string f[7];
  for (auto& p : f) parts >> p;
  std::uint64_t dn = 0, type = 0, tag = 0, size = 0, sector = 0;
  if (!ParseUnsigned(f[0], 255, &dn) || !ParseUnsigned(f[1], 1, &type) || !ParseUnsigned(f[2], 255, &tag) ||
      !ParseUnsigned(f[3], 1ull << 42, &size) || !ParseUnsigned(f[4], 65536, &sector) || sector == 0 ||
      !ParseVersion(f[5], &d->component) || !ParseVersion(f[6], &d->product))
    return false;
  d->number = static_cast<std::uint8_t>(dn);
  d->type = static_cast<std::uint8_t>(type);
  d->tag = static_cast<std::uint8_t>(tag);
  d->size = size;
  d->sectorSize = static_cast<std::uint32_t>(sector);
  return true;
}

bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

}  // namespace

std::string DriveLine(const Drive& d) {
  std::ostringstream out;
  out << "drive = " << int(d.number) << " " << int(d.type) << " " << Hex8(d.tag) << " " << d.size << " "
      << d.sectorSize << " " << VersionText(d.component) << " " << VersionText(d.product) << "\n";
  return out.str();
}

bool PlayerState::ApplyJournal(const std::string& text, PlayerState* state, std::string* error) {
  int number = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // A last line without its line break was being written when the
    // emulator stopped: that change never completed.
    if (end == std::string::npos) break;
    const std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    ++number;
    auto fail = [&](const std::string& why) {
      if (error) *error = std::string(kJournalFile) + " line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || Trim(line.substr(0, eq)) != "drive") return fail("expected \"drive = ...\"");
    Drive d;
    if (!ParseDrive(Trim(line.substr(eq + 1)), &d)) return fail(kDriveForm);
    auto same = std::find_if(state->drives.begin(), state->drives.end(),
                             [&](const Drive& other) { return other.number == d.number; });
    if (!state->allocated || same == state->drives.end())
      return fail("drive " + std::to_string(d.number) + " is not in the table of player.txt");
    // The journal notes versions only: the table itself changes in player.txt.
    if (same->type != d.type || same->tag != d.tag || same->size != d.size || same->sectorSize != d.sectorSize)
      return fail("drive " + std::to_string(d.number) + " differs from the table of player.txt");
    same->component = d.component;
    same->product = d.product;
  }
  return true;
}

std::string VersionText(const Version& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

std::string PlayerState::ToText() const {
  std::ostringstream out;
  out << "# Emulated Kivo tumbra player (kivo-emu show prints it; edit with care)\n";
  out << "capacity = " << capacity << "\n";
  out << "mode = " << mode << "\n";
  out << "family = " << family << "\n";
  out << "family-in-inquiry = " << (familyInInquiry ? "yes" : "no") << "\n";
  out << "family-in-plist = " << (familyInPlist ? "yes" : "no") << "\n";
  if (!plistFamily.empty()) out << "plist-family = " << EscapeLine(plistFamily) << "\n";
  out << "variant = " << variant << "\n";
  out << "chip-revision = " << chipRevision << "\n";
  out << "vendor = " << vendor << "\n";
  out << "product = " << product << "\n";
  out << "revision = " << revision << "\n";
  out << "serial = " << serial << "\n";
  out << "guid = " << guid << "\n";
  out << "guid-extra = " << Hex8(guidExtra) << "\n";
  out << "identity = " << identity[0] << " " << identity[1] << " " << identity[2] << "\n";
  out << "visible-build = " << visibleBuild << "\n";
  out << "family-id = " << familyId << "\n";
  out << "build-id = " << buildId << "\n";
  out << "table = " << (allocated ? "allocated" : "none") << "\n";
  out << "# drive = number type tag size sector-size component-version product-version\n";
  for (const Drive& d : drives) out << DriveLine(d);
  if (faults.failCommand) {
    out << "fault.fail-command = " << Hex8(*faults.failCommand) << "\n";
    char code[8];
    std::snprintf(code, sizeof code, "0x%04x", faults.failCode);
    out << "fault.fail-code = " << code << "\n";
    out << "fault.fail-times = " << faults.failTimes << "\n";
  }
  if (faults.vendorQualifier7) out << "fault.qualifier-7 = yes\n";
  if (faults.corruptReadBack) out << "fault.corrupt-read-back = yes\n";
  if (faults.hangCommand) out << "fault.hang-command = " << Hex8(*faults.hangCommand) << "\n";
  if (faults.vanishAtCommand) out << "fault.vanish-at-command = " << faults.vanishAtCommand << "\n";
  if (faults.failAtCommand) out << "fault.fail-at-command = " << faults.failAtCommand << "\n";
  if (faults.volumeBusy) out << "fault.volume-busy = yes\n";
  if (faults.ejectVeto) out << "fault.eject-veto = yes\n";
  if (faults.labelUnreadable) out << "fault.label-unreadable = yes\n";
  if (!faults.recoveryFault.empty()) {
    out << "fault.recovery-write = " << faults.recoveryFault << "\n";
    out << "fault.recovery-write-at = " << faults.recoveryFaultAt << "\n";
  }
  return out.str();
}

bool PlayerState::FromText(const std::string& text, PlayerState* state, std::string* error) {
  PlayerState s;
  s.drives.clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    auto fail = [&](const std::string& why) {
      if (error) *error = "player.txt line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (eq == std::string::npos) return fail("expected \"key = value\"");
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    std::uint64_t n = 0;
    bool b = false;
    if (key == "capacity") {
      if (!ParseUnsigned(value, 1ull << 42, &n) || n < 1024 * 1024) return fail("capacity: bytes, at least 1 MiB");
      s.capacity = n;
    } else if (key == "mode") {
      if (value != "mass-storage" && value != "recovery") return fail("mode: mass-storage or recovery");
      s.mode = value;
    } else if (key == "family") {
      if (!ParseUnsigned(value, 0x7FFFFFFF, &n)) return fail("family: a number");
      s.family = static_cast<std::int32_t>(n);
    } else if (key == "family-in-inquiry") {
      if (!ParseBool(value, &b)) return fail("family-in-inquiry: yes or no");
      s.familyInInquiry = b;
    } else if (key == "family-in-plist") {
      if (!ParseBool(value, &b)) return fail("family-in-plist: yes or no");
      s.familyInPlist = b;
    } else if (key == "variant") {
      if (value != "16" && value != "17") return fail("variant: 16 or 17");
      s.variant = value == "16" ? 16 : 17;
    } else if (key == "chip-revision") {
      if (!ParseUnsigned(value, 0xFFFF, &n)) return fail("chip-revision: a 16-bit number");
      s.chipRevision = static_cast<std::uint16_t>(n);
    } else if (key == "vendor") {
      if (value.size() > 8) return fail("vendor: at most 8 characters");
      s.vendor = value;
    } else if (key == "product") {
      if (value.size() > 16) return fail("product: at most 16 characters");
      s.product = value;
    } else if (key == "revision") {
      if (value.size() > 4) return fail("revision: at most 4 characters");
      s.revision = value;
    } else if (key == "serial") {
      if (value.size() > 18) return fail("serial: at most 18 characters");
      s.serial = value;
    } else if (key == "guid") {
      if (value.size() != 16 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return fail("guid: 16 hexadecimal digits");
      s.guid = value;
    } else if (key == "guid-extra") {
      if (!ParseUnsigned(value, 0xFF, &n)) return fail("guid-extra: a byte");
      s.guidExtra = static_cast<std::uint8_t>(n);
    } else if (key == "identity") {
      std::istringstream parts(value);
      std::string a, b2, c;
      parts >> a >> b2 >> c;
      std::uint64_t x = 0, y = 0, z = 0;
      if (!ParseUnsigned(a, 0xFFFFFF, &x) || !ParseUnsigned(b2, 0xFFFFFF, &y) || !ParseUnsigned(c, 0xFFFFFF, &z))
        return fail("identity: three 24-bit numbers");
      s.identity[0] = static_cast<std::uint32_t>(x);
      s.identity[1] = static_cast<std::uint32_t>(y);
      s.identity[2] = static_cast<std::uint32_t>(z);
    } else if (key == "plist-family") {
      std::string family;
      if (!UnescapeLine(value, &family) || family.empty() || family.size() > kMaxListText)
        return fail("plist-family: 1 to 64 characters (\\n a line break, \\t a tab, \\s a blank)");
      s.plistFamily = family;
    } else if (key == "visible-build") {
      // The property list goes out in a bounded number of pages.
      if (value.size() > kMaxListText) return fail("visible-build: at most 64 characters");
      s.visibleBuild = value;
    } else if (key == "family-id") {
      if (value.size() > kMaxListText) return fail("family-id: at most 64 characters");
      s.familyId = value;
    } else if (key == "build-id") {
      if (value.size() > kMaxListText) return fail("build-id: at most 64 characters");
      s.buildId = value;
    } else if (key == "table") {
      if (value != "allocated" && value != "none") return fail("table: allocated or none");
      s.allocated = value == "allocated";
    } else if (key == "drive") {
      Drive d;
      if (!ParseDrive(value, &d)) return fail(kDriveForm);
      if (s.drives.size() >= 10) return fail("more than ten drives");
      s.drives.push_back(d);
    } else if (key == "fault.fail-command") {
      if (!ParseUnsigned(value, 0xFF, &n)) return fail("fault.fail-command: a command byte");
      s.faults.failCommand = static_cast<std::uint8_t>(n);
    } else if (key == "fault.fail-code") {
      if (!ParseUnsigned(value, 0xFFFF, &n)) return fail("fault.fail-code: a 16-bit code");
      s.faults.failCode = static_cast<std::uint16_t>(n);
    } else if (key == "fault.fail-times") {
      if (!ParseUnsigned(value, 0xFFFFFFFF, &n)) return fail("fault.fail-times: a count");
      s.faults.failTimes = static_cast<std::uint32_t>(n);
    } else if (key == "fault.qualifier-7") {
      if (!ParseBool(value, &b)) return fail("fault.qualifier-7: yes or no");
      s.faults.vendorQualifier7 = b;
    } else if (key == "fault.corrupt-read-back") {
      if (!ParseBool(value, &b)) return fail("fault.corrupt-read-back: yes or no");
      s.faults.corruptReadBack = b;
    } else if (key == "fault.hang-command") {
      if (!ParseUnsigned(value, 0xFF, &n)) return fail("fault.hang-command: a command byte");
      s.faults.hangCommand = static_cast<std::uint8_t>(n);
    } else if (key == "fault.vanish-at-command") {
      if (!ParseUnsigned(value, 0xFFFFFFFF, &n)) return fail("fault.vanish-at-command: a count");
      s.faults.vanishAtCommand = static_cast<std::uint32_t>(n);
    } else if (key == "fault.fail-at-command") {
      if (!ParseUnsigned(value, 0xFFFFFFFF, &n)) return fail("fault.fail-at-command: a count");
      s.faults.failAtCommand = static_cast<std::uint32_t>(n);
    } else if (key == "fault.volume-busy") {
      if (!ParseBool(value, &b)) return fail("fault.volume-busy: yes or no");
      s.faults.volumeBusy = b;
    } else if (key == "fault.label-unreadable") {
      if (!ParseBool(value, &b)) return fail("fault.label-unreadable: yes or no");
      s.faults.labelUnreadable = b;
    } else if (key == "fault.eject-veto") {
      if (!ParseBool(value, &b)) return fail("fault.eject-veto: yes or no");
      s.faults.ejectVeto = b;
    } else if (key == "fault.recovery-write") {
      if (value != "fail" && value != "short" && value != "hang")
        return fail("fault.recovery-write: fail, short or hang");
      s.faults.recoveryFault = value;
    } else if (key == "fault.recovery-write-at") {
      if (!ParseUnsigned(value, 0xFFFFFFFF, &n) || n == 0) return fail("fault.recovery-write-at: a count from 1");
      s.faults.recoveryFaultAt = static_cast<std::uint32_t>(n);
    } else {
      return fail("unknown key \"" + key + "\"");
    }
  }
  if (!s.allocated) s.drives.clear();
  *state = s;
  return true;
}

bool PlayerState::Load(const std::string& directory, PlayerState* state, std::string* error) {
  std::string text;
  if (!ReadWhole(directory + "/player.txt", &text)) {
    if (error) *error = directory + "/player.txt cannot be read: is this an emulated player's directory?";
    return false;
  }
  PlayerState loaded;
  if (!FromText(text, &loaded, error)) return false;
  std::string journal;
  if (ReadWhole(directory + "/" + kJournalFile, &journal) && !ApplyJournal(journal, &loaded, error)) return false;
  *state = loaded;
  return true;
}

bool PlayerState::Save(const std::string& directory, std::string* error) const {
  const std::string path = directory + "/player.txt";
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << ToText();
    if (!out) {
      if (error) *error = "cannot write " + temp;
      return false;
    }
  }
  // Renaming over an existing file makes ext4 write the new one to disk at
  // once (it guards replace-by-rename against a crash of the machine), a cost
  // at every save that the state, which must survive a killed process only,
  // does not need. Swapping the two files replaces it as atomically without
  // that; the old one, now under the temporary name, then goes.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(temp.c_str());
  } else if (std::rename(temp.c_str(), path.c_str()) != 0) {  // the first save, or no swapping here
    if (error) *error = "cannot replace " + path;
    return false;
  }
  // The new player.txt holds everything: changes noted since the last save
  // are in it (or meant to be replaced by it).
  const std::string journal = directory + "/" + kJournalFile;
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
    if (error) *error = "cannot remove " + journal + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace emu
