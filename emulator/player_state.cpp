#include "emulator/player_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <utility>

#include "emulator/own_file.h"
#include "platform/os/os_file.h"
#include "platform/win_types.h"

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

constexpr const char* kDriveValueForm = "number type tag size sector-size a.b.c a.b.c";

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

// The value of a drive's line: number type tag size sector-size component product.
std::string DriveValue(const Drive& d) {
  std::ostringstream out;
  out << int(d.number) << " " << int(d.type) << " " << Hex8(d.tag) << " " << d.size << " " << d.sectorSize << " "
      << VersionText(d.component) << " " << VersionText(d.product);
  return out.str();
}

// Reads a state file whole. It must be a regular file of at most
// kMaxStateBytes under its own name: a link is not followed out of the
// player's folder, and a FIFO, a device or a folder is refused at once
// (opened without blocking, never read) rather than hanging or filling
// memory. *missing tells a file that is not there from one refused.
bool ReadStateFile(const std::string& path, std::string* text, bool* missing, std::string* error) {
  *missing = false;
  plat::os::File file;
  OwnFileFailure failure;
  if (!OpenOwnFile(path, plat::os::Access::kRead, plat::os::Create::kOpenExisting, &file, &failure)) {
    using What = OwnFileFailure::What;
    *missing = failure.error == plat::ERROR_FILE_NOT_FOUND;
    if (failure.what == What::kLink) *error = path + " is a link; a player's state must be a file of its own folder";
    else if (failure.what == What::kFolder) *error = path + " is a folder; a player's state must be a file of its own folder";
    else if (failure.what == What::kNotRegular)
      *error = path + " is not a regular file; a player's state must be a file of its own folder";
    else *error = path + " cannot be read: " + failure.text;
    return false;
  }
  std::uint64_t size = 0;
  bool ok = file.Size(&size) == plat::ERROR_SUCCESS;
  if (!ok) {
    *error = path + " cannot be read: " + plat::os::LastErrorText();
  } else if (size > kMaxStateBytes) {
    *error = path + " is larger than " + std::to_string(kMaxStateBytes) + " bytes: it is not a player's state";
    ok = false;
  }
  text->clear();
  char buffer[16384];
  while (ok) {
    std::size_t n = 0;
    if (file.ReadAt(text->size(), buffer, sizeof buffer, &n) != plat::ERROR_SUCCESS) {
      *error = path + " cannot be read: " + plat::os::LastErrorText();
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text->size() + n > kMaxStateBytes) {  // it grew while read
      *error = path + " is larger than " + std::to_string(kMaxStateBytes) + " bytes: it is not a player's state";
      ok = false;
    } else {
      text->append(buffer, n);
    }
  }
  return ok;
}

std::string FailureText(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + path + ": " + plat::os::LastErrorText();
}

}  // namespace

std::string DriveLine(const Drive& d) { return "drive = " + DriveValue(d) + "\n"; }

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
    if (!ParseDrive(Trim(line.substr(eq + 1)), &d)) return fail(std::string("drive: ") + kDriveValueForm);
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

namespace {

// When a key is written to player.txt: always, only when its value is not
// the one a new PlayerState has, or along with another setting.
struct Written {
  bool unlessDefault = false;
  bool (*along)(const PlayerState&) = nullptr;
};
constexpr Written kAlways{};
constexpr Written kUnlessDefault{true, nullptr};
constexpr Written AlongWith(bool (*along)(const PlayerState&)) { return Written{false, along}; }

// One key of player.txt: how its value is read into a state and written from
// it. A key that a file leaves out keeps the value of a new PlayerState.
struct Key {
  std::string_view name;
  // What a value must be, for the message about a bad one ("name: expected").
  std::string_view expected;
  // Reads a value into the state. False: the value is not one of this key's
  // (*why, if set, says something else than expected).
  std::function<bool(const std::string& value, PlayerState& s, std::string* why)> read;
  // The values to write, one line each, when the key is written at all.
  std::function<std::vector<std::string>(const PlayerState& s)> write;
  // Whether the key is written (a value from write() that equals the default
  // one counts as default).
  std::function<bool(const PlayerState& s)> written;
  // A comment line written before the key's lines.
  std::string_view comment = {};
};

enum class Shown { kDecimal, kHexByte, kHexWord };

std::string ShowNumber(std::uint64_t v, Shown shown) {
  char buf[24];
  switch (shown) {
    case Shown::kHexByte: std::snprintf(buf, sizeof buf, "0x%02llx", static_cast<unsigned long long>(v)); break;
    case Shown::kHexWord: std::snprintf(buf, sizeof buf, "0x%04llx", static_cast<unsigned long long>(v)); break;
    case Shown::kDecimal: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v)); break;
  }
  return buf;
}

// Whether a key is written, from its rule and the field it shows.
template <typename Field>
std::function<bool(const PlayerState&)> WrittenBy(Written rule, Field field) {
  return [rule, field](const PlayerState& s) {
    if (rule.along != nullptr) return rule.along(s);
    if (!rule.unlessDefault) return true;
    static const PlayerState fresh;
    return !(field(s) == field(fresh));
  };
}

template <typename T>
struct Unwrapped {
  using Type = T;
};
template <typename T>
struct Unwrapped<std::optional<T>> {
  using Type = T;
};

// A number in [min, max] (an optional field holds one once it is given).
template <typename Field>
Key Number(std::string_view name, std::string_view expected, Field field, std::uint64_t min, std::uint64_t max,
           Shown shown = Shown::kDecimal, Written rule = kAlways) {
  using Stored = std::remove_cvref_t<decltype(field(std::declval<PlayerState&>()))>;
  using Value = typename Unwrapped<Stored>::Type;
  Key key{name, expected, nullptr, nullptr, WrittenBy(rule, field)};
  key.read = [field, min, max](const std::string& value, PlayerState& s, std::string*) {
    std::uint64_t n = 0;
    if (!ParseUnsigned(value, max, &n) || n < min) return false;
    field(s) = static_cast<Value>(n);
    return true;
  };
  key.write = [field, shown](const PlayerState& s) {
    const auto& v = field(s);
    if constexpr (std::is_same_v<Stored, Value>) {
      return std::vector<std::string>{ShowNumber(static_cast<std::uint64_t>(v), shown)};
    } else {
      return v ? std::vector<std::string>{ShowNumber(static_cast<std::uint64_t>(*v), shown)}
               : std::vector<std::string>{};
    }
  };
  return key;
}

// "yes" or "no" (also read: "true", "false", "1", "0").
template <typename Field>
Key Flag(std::string_view name, std::string_view expected, Field field, Written rule = kAlways) {
  Key key{name, expected, nullptr, nullptr, WrittenBy(rule, field)};
  key.read = [field](const std::string& value, PlayerState& s, std::string*) { return ParseBool(value, &field(s)); };
  key.write = [field](const PlayerState& s) { return std::vector<std::string>{field(s) ? "yes" : "no"}; };
  return key;
}

// One of a few words, each standing for a value.
template <typename Field, typename Value>
Key Choice(std::string_view name, std::string_view expected, Field field,
           std::vector<std::pair<std::string_view, Value>> words, Written rule = kAlways) {
  Key key{name, expected, nullptr, nullptr, WrittenBy(rule, field)};
  key.read = [field, words](const std::string& value, PlayerState& s, std::string*) {
    for (const auto& [word, meaning] : words) {
      if (value == word) {
        field(s) = meaning;
        return true;
      }
    }
    return false;
  };
  key.write = [field, words](const PlayerState& s) {
    for (const auto& [word, meaning] : words) {
      if (field(s) == meaning) return std::vector<std::string>{std::string(word)};
    }
    // A value set in code that no word stands for is written as it is.
    if constexpr (std::is_convertible_v<Value, std::string>) return std::vector<std::string>{std::string(field(s))};
    else return std::vector<std::string>{std::to_string(field(s))};
  };
  return key;
}

// A text of at most maxLength bytes, written as it stands.
template <typename Field>
Key Text(std::string_view name, std::string_view expected, Field field, std::size_t maxLength) {
  Key key{name, expected, nullptr, nullptr, WrittenBy(kAlways, field)};
  key.read = [field, maxLength](const std::string& value, PlayerState& s, std::string*) {
    if (value.size() > maxLength) return false;
    field(s) = value;
    return true;
  };
  key.write = [field](const PlayerState& s) { return std::vector<std::string>{field(s)}; };
  return key;
}

bool OnlyHexDigits(const std::string& text) {
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// The keys of player.txt, in the order they are written.
const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> k;
    k.push_back(Number("capacity", "bytes, at least 1 MiB", [](auto& s) -> auto& { return s.capacity; }, 1024 * 1024,
                       1ull << 42));
    k.push_back(Choice("mode", "mass-storage or recovery", [](auto& s) -> auto& { return s.mode; },
                       std::vector<std::pair<std::string_view, std::string>>{
                           {player_mode::kMassStorage, std::string(player_mode::kMassStorage)},
                           {player_mode::kRecovery, std::string(player_mode::kRecovery)}}));
    k.push_back(Number("family", "a number", [](auto& s) -> auto& { return s.family; }, 0, 0x7FFFFFFF));
    k.push_back(Flag("family-in-inquiry", "yes or no", [](auto& s) -> auto& { return s.familyInInquiry; }));
    k.push_back(Flag("family-in-plist", "yes or no", [](auto& s) -> auto& { return s.familyInPlist; }));
    {
      auto field = [](auto& s) -> auto& { return s.plistFamily; };
      Key key{"plist-family", "1 to 64 characters (\\n a line break, \\t a tab, \\s a blank)", nullptr, nullptr,
              WrittenBy(kUnlessDefault, field)};
      key.read = [field](const std::string& value, PlayerState& s, std::string*) {
        std::string family;
        if (!UnescapeLine(value, &family) || family.empty() || family.size() > kMaxListText) return false;
        field(s) = family;
        return true;
      };
      key.write = [field](const PlayerState& s) { return std::vector<std::string>{EscapeLine(field(s))}; };
      k.push_back(key);
    }
    k.push_back(Choice("variant", "16 or 17", [](auto& s) -> auto& { return s.variant; },
                       std::vector<std::pair<std::string_view, std::int32_t>>{{"16", command_set::kOlder},
                                                                              {"17", command_set::kCurrent}}));
    k.push_back(Number("chip-revision", "a 16-bit number", [](auto& s) -> auto& { return s.chipRevision; }, 0, 0xFFFF));
    // The INQUIRY fields they fill.
    k.push_back(Text("vendor", "at most 8 characters", [](auto& s) -> auto& { return s.vendor; }, 8));
    k.push_back(Text("product", "at most 16 characters", [](auto& s) -> auto& { return s.product; }, 16));
    k.push_back(Text("revision", "at most 4 characters", [](auto& s) -> auto& { return s.revision; }, 4));
    k.push_back(Text("serial", "at most 18 characters", [](auto& s) -> auto& { return s.serial; }, 18));
    {
      auto field = [](auto& s) -> auto& { return s.guid; };
      Key key{"guid", "16 hexadecimal digits", nullptr, nullptr, WrittenBy(kAlways, field)};
      key.read = [field](const std::string& value, PlayerState& s, std::string*) {
        if (value.size() != 16 || !OnlyHexDigits(value)) return false;
        field(s) = value;
        return true;
      };
      key.write = [field](const PlayerState& s) { return std::vector<std::string>{field(s)}; };
      k.push_back(key);
    }
    k.push_back(Number("guid-extra", "a byte", [](auto& s) -> auto& { return s.guidExtra; }, 0, 0xFF, Shown::kHexByte));
    {
      Key key{"identity", "three 24-bit numbers", nullptr, nullptr, [](const PlayerState&) { return true; }};
      key.read = [](const std::string& value, PlayerState& s, std::string*) {
        std::istringstream parts(value);
        std::string text[3];
        parts >> text[0] >> text[1] >> text[2];
        std::uint64_t n[3] = {};
        for (int i = 0; i < 3; ++i) {
          if (!ParseUnsigned(text[i], 0xFFFFFF, &n[i])) return false;
        }
        for (int i = 0; i < 3; ++i) s.identity[i] = static_cast<std::uint32_t>(n[i]);
        return true;
      };
      key.write = [](const PlayerState& s) {
        return std::vector<std::string>{std::to_string(s.identity[0]) + " " + std::to_string(s.identity[1]) + " " +
                                        std::to_string(s.identity[2])};
      };
      k.push_back(key);
    }
    // The property list goes out in a bounded number of pages.
    k.push_back(Text("visible-build", "at most 64 characters", [](auto& s) -> auto& { return s.visibleBuild; },
                     kMaxListText));
    k.push_back(Text("family-id", "at most 64 characters", [](auto& s) -> auto& { return s.familyId; }, kMaxListText));
    k.push_back(Text("build-id", "at most 64 characters", [](auto& s) -> auto& { return s.buildId; }, kMaxListText));
    k.push_back(Choice("table", "allocated or none", [](auto& s) -> auto& { return s.allocated; },
                       std::vector<std::pair<std::string_view, bool>>{{"allocated", true}, {"none", false}}));
    {
      // One line per drive; the table holds at most ten.
      Key key{"drive", kDriveValueForm, nullptr, nullptr, [](const PlayerState&) { return true; },
              "drive = number type tag size sector-size component-version product-version"};
      key.read = [](const std::string& value, PlayerState& s, std::string* why) {
        Drive d;
        if (!ParseDrive(value, &d)) return false;
        if (s.drives.size() >= 10) {
          *why = "more than ten drives";
          return false;
        }
        s.drives.push_back(d);
        return true;
      };
      key.write = [](const PlayerState& s) {
        std::vector<std::string> lines;
        for (const Drive& d : s.drives) lines.push_back(DriveValue(d));
        return lines;
      };
      k.push_back(key);
    }
    // Armed faults: written only while armed.
    const auto failCommandArmed = [](const PlayerState& s) { return s.faults.failCommand.has_value(); };
    const auto recoveryFaultArmed = [](const PlayerState& s) { return !s.faults.recoveryFault.empty(); };
    k.push_back(Number("fault.fail-command", "a command byte", [](auto& s) -> auto& { return s.faults.failCommand; },
                       0, 0xFF, Shown::kHexByte, kUnlessDefault));
    k.push_back(Number("fault.fail-code", "a 16-bit code", [](auto& s) -> auto& { return s.faults.failCode; }, 0,
                       0xFFFF, Shown::kHexWord, AlongWith(failCommandArmed)));
    k.push_back(Number("fault.fail-times", "a count", [](auto& s) -> auto& { return s.faults.failTimes; }, 0,
                       0xFFFFFFFF, Shown::kDecimal, AlongWith(failCommandArmed)));
    k.push_back(Flag("fault.qualifier-7", "yes or no", [](auto& s) -> auto& { return s.faults.vendorQualifier7; },
                     kUnlessDefault));
    k.push_back(Flag("fault.corrupt-read-back", "yes or no", [](auto& s) -> auto& { return s.faults.corruptReadBack; },
                     kUnlessDefault));
    k.push_back(Number("fault.hang-command", "a command byte", [](auto& s) -> auto& { return s.faults.hangCommand; },
                       0, 0xFF, Shown::kHexByte, kUnlessDefault));
    k.push_back(Number("fault.vanish-at-command", "a count", [](auto& s) -> auto& { return s.faults.vanishAtCommand; },
                       0, 0xFFFFFFFF, Shown::kDecimal, kUnlessDefault));
    k.push_back(Number("fault.fail-at-command", "a count", [](auto& s) -> auto& { return s.faults.failAtCommand; },
                       0, 0xFFFFFFFF, Shown::kDecimal, kUnlessDefault));
    k.push_back(Flag("fault.volume-busy", "yes or no", [](auto& s) -> auto& { return s.faults.volumeBusy; },
                     kUnlessDefault));
    k.push_back(Flag("fault.eject-veto", "yes or no", [](auto& s) -> auto& { return s.faults.ejectVeto; },
                     kUnlessDefault));
    k.push_back(Flag("fault.label-unreadable", "yes or no", [](auto& s) -> auto& { return s.faults.labelUnreadable; },
                     kUnlessDefault));
    k.push_back(Choice("fault.volatile-cache", "sound, corrupt or drop",
                       [](auto& s) -> auto& { return s.faults.volatileCache; },
                       std::vector<std::pair<std::string_view, std::string>>{
                           {cache_fault::kSound, std::string(cache_fault::kSound)},
                           {cache_fault::kCorrupt, std::string(cache_fault::kCorrupt)},
                           {cache_fault::kDrop, std::string(cache_fault::kDrop)}},
                       kUnlessDefault));
    k.push_back(Flag("fault.refuse-synchronize-cache", "yes or no",
                     [](auto& s) -> auto& { return s.faults.refuseSynchronizeCache; }, kUnlessDefault));
    k.push_back(Choice("fault.recovery-write", "fail, short or hang",
                       [](auto& s) -> auto& { return s.faults.recoveryFault; },
                       std::vector<std::pair<std::string_view, std::string>>{
                           {recovery_fault::kFail, std::string(recovery_fault::kFail)},
                           {recovery_fault::kShort, std::string(recovery_fault::kShort)},
                           {recovery_fault::kHang, std::string(recovery_fault::kHang)}},
                       kUnlessDefault));
    k.push_back(Number("fault.recovery-write-at", "a count from 1",
                       [](auto& s) -> auto& { return s.faults.recoveryFaultAt; }, 1, 0xFFFFFFFF, Shown::kDecimal,
                       AlongWith(recoveryFaultArmed)));
    {
      // One line per rule, in the order the player tries them.
      Key key{"fault", "a rule (see fault_rule.h)", nullptr, nullptr, [](const PlayerState&) { return true; }};
      key.read = [](const std::string& value, PlayerState& s, std::string* why) {
        FaultRule rule;
        std::string reason;
        if (!FaultRule::FromText(value, &rule, &reason)) {
          *why = "fault: " + reason;
          return false;
        }
        if (s.faults.rules.size() >= kMaxFaultRules) {
          *why = "more than " + std::to_string(kMaxFaultRules) + " fault rules";
          return false;
        }
        s.faults.rules.push_back(rule);
        return true;
      };
      key.write = [](const PlayerState& s) {
        std::vector<std::string> lines;
        for (const FaultRule& rule : s.faults.rules) lines.push_back(rule.ToText());
        return lines;
      };
      k.push_back(key);
    }
    return k;
  }();
  return keys;
}

}  // namespace

std::string PlayerState::ToText() const {
  std::string out = "# Emulated Kivo tumbra player (kivo-emu show prints it; edit with care)\n";
  for (const Key& key : Keys()) {
    if (!key.comment.empty()) out.append("# ").append(key.comment).append("\n");
    if (!key.written(*this)) continue;
    for (const std::string& value : key.write(*this)) out.append(key.name).append(" = ").append(value).append("\n");
  }
  return out;
}

bool PlayerState::FromText(const std::string& text, PlayerState* state, std::string* error) {
  // A save writes whole lines: a last line without its line break was cut.
  if (text.empty() || text.back() != '\n') {
    const auto lines = std::count(text.begin(), text.end(), '\n');
    if (error)
      *error = "player.txt line " + std::to_string(lines + 1) +
               (text.empty() ? ": the file is empty" : ": the line ends without its line break (the file is cut short)");
    return false;
  }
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
    const std::string name = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    const auto& keys = Keys();
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == name; });
    if (key == keys.end()) return fail("unknown key \"" + name + "\"");
    std::string why;
    if (!key->read(value, s, &why)) return fail(why.empty() ? std::string(key->name) + ": " + std::string(key->expected) : why);
  }
  // Every save writes these, and a file without them is not one: taking the
  // defaults would make another player of it.
  bool seen[2] = {false, false};
  {
    std::istringstream again(text);
    while (std::getline(again, line)) {
      const std::string t = Trim(line);
      const std::size_t eq = t.find('=');
      if (t.empty() || t[0] == '#' || eq == std::string::npos) continue;
      const std::string name = Trim(t.substr(0, eq));
      if (name == "capacity") seen[0] = true;
      if (name == "serial") seen[1] = true;
    }
  }
  const char* const required[2] = {"capacity", "serial"};
  for (int i = 0; i < 2; ++i) {
    if (!seen[i]) {
      if (error)
        *error = "player.txt line " + std::to_string(number + 1) + ": the file ends without its \"" + required[i] +
                 " = ...\" line (it is cut short or not a player's state)";
      return false;
    }
  }
  if (!s.allocated) s.drives.clear();
  *state = s;
  return true;
}

bool PlayerState::Load(const std::string& directory, PlayerState* state, std::string* error) {
  std::string text, why;
  bool missing = false;
  const std::string path = directory + "/player.txt";
  if (!ReadStateFile(path, &text, &missing, &why)) {
    if (error) *error = missing ? path + " cannot be read: is this an emulated player's directory?" : why;
    return false;
  }
  PlayerState loaded;
  std::string parse;
  if (!FromText(text, &loaded, &parse)) {
    if (error) *error = directory + "/" + parse;
    return false;
  }
  std::string journal;
  const std::string journalPath = directory + "/" + kJournalFile;
  if (ReadStateFile(journalPath, &journal, &missing, &why)) {
    if (!ApplyJournal(journal, &loaded, &parse)) {
      if (error) *error = directory + "/" + parse;
      return false;
    }
  } else if (!missing) {
    if (error) *error = why;
    return false;
  }
  *state = loaded;
  return true;
}

bool PlayerState::Save(const std::string& directory, std::string* error) const {
  namespace os = plat::os;
  const std::string path = directory + "/player.txt";
  const std::string temp = path + ".new";
  const std::string text = ToText();
  // The new state is whole on the disk before it replaces the old one: a
  // full disk or a write that fails leaves the old state as it was, and the
  // save fails. Never through a link, never into something else of that
  // name; a FIFO of that name is waited on, as any open for writing does.
  os::File file;
  OwnFileFailure failure;
  if (!OpenOwnFile(temp, os::Access::kWrite, os::Create::kTruncateOrCreate, &file, &failure, false)) {
    if (error) {
      if (failure.what == OwnFileFailure::What::kNotRegular) *error = temp + " is not a regular file; remove it";
      else *error = "cannot write " + temp + ": " + failure.text;
    }
    return false;
  }
  if (file.WriteAt(0, text.data(), text.size()) != plat::ERROR_SUCCESS || file.Sync() != plat::ERROR_SUCCESS) {
    if (error) *error = FailureText("write", temp);
    file.Close();
    os::RemoveFile(temp);
    return false;
  }
  file.Close();
  // One step replaces the state: whoever reads it finds the old one or the
  // new one, whole.
  if (os::Replace(temp, path) != plat::ERROR_SUCCESS) {
    if (error) *error = FailureText("replace", path);
    os::RemoveFile(temp);
    return false;
  }
  // The new player.txt holds everything: changes noted since the last save
  // are in it (or meant to be replaced by it).
  const std::string journal = directory + "/" + kJournalFile;
  if (const os::Error e = os::RemoveFile(journal); e != plat::ERROR_SUCCESS && e != plat::ERROR_FILE_NOT_FOUND) {
    if (error) *error = FailureText("remove", journal);
    return false;
  }
  return true;
}

}  // namespace emu
