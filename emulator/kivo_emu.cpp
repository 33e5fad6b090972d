// kivo-emu: creates, shows and arms emulated Kivo tumbra players (directories
// with player.txt, data.img and the system drives).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/emulated_player.h"
#include "emulator/player_lock.h"
#include "emulator/player_state.h"
#include "emulator/usb_serve.h"
#include "platform/os/os_file.h"
#include "platform/os/os_process.h"
#include "platform/win_types.h"

namespace {

// main prints this to stdout when help is asked for, and to stderr with exit status 2 when there
// are no arguments. Create and Fault parse the options by name on their own, so an option added or
// renamed there has to be changed here by hand.
const char* const kUsage =
    "usage: kivo-emu create DIR [options]   make a new emulated player in DIR\n"
    "       kivo-emu show DIR               print its identity, drive table, versions, label, faults\n"
    "       kivo-emu fault DIR [faults]     arm faults (or --clear them)\n"
    "       kivo-emu serve DIR --usb SOCKET   be the player on a USB bus: a usbredir device on the\n"
    "                         unix socket SOCKET (for qemu's usb-redir) until SIGINT or SIGTERM\n"
    "       kivo-emu --help | -V\n"
    "\n"
    "create options:\n"
    "  --capacity SIZE        flash size: bytes, or with K, M, G, T (default 64M; 16M to 2T)\n"
    "  --state STATE          factory (drive table present, the default), erased (blank media)\n"
    "                         or recovery (the player shows itself in recovery mode)\n"
    "  --family N             updater family, 128 or 129 (default 129)\n"
    "  --family-in-inquiry yes|no   INQUIRY bytes 44-45 carry the family (default yes)\n"
    "  --family-in-plist yes|no     the identity property list carries it (default yes)\n"
    "  --variant 16|17        the command-set variant the player answers (default 17)\n"
    "  --serial TEXT          serial number, 10 to 18 characters\n"
    "  --guid HEX             64-bit GUID, 16 hexadecimal digits\n"
    "  --oem-id N             the third identity number (the OEM id), 24 bits\n"
    "  --vendor TEXT, --product TEXT   INQUIRY identity (default Orvex, Kivo)\n"
    "\n"
    "fault options:\n"
    "  --fail-command CMD     fail a command (vendor sub-command or SCSI opcode, e.g. 0x23)\n"
    "  --code CODE            the device error code it fails with (default 0x0500)\n"
    "  --times N              fail only the next N times (default: every time)\n"
    "  --qualifier-7          fail with sense key 9 and qualifier 7\n"
    "  --corrupt-read-back    reads return written data with one byte flipped\n"
    "  --hang-command CMD     a command that never completes\n"
    "  --vanish-at N          the player leaves the machine at its N-th command\n"
    "  --volume-busy          another program holds the player's volume\n"
  "  --eject-veto           another program refuses the player's removal\n"
  "  --label-unreadable     the data drive's label cannot be read\n"
  "  --volatile-cache sound|corrupt|drop   writes wait in a cache that reads answer from,\n"
  "                         until SYNCHRONIZE CACHE writes it to the flash: soundly, damaging\n"
  "                         a byte of its first write, or losing its last; a reset or\n"
  "                         leaving loses what it holds\n"
  "  --refuse-synchronize-cache   SYNCHRONIZE CACHE is refused as an unknown command\n"
  "  --recovery-write fail|short|hang   in recovery mode, one image write fails,\n"
  "                         transfers a byte less, or never completes (once)\n"
  "  --recovery-write-at N  which write of the image (default 1)\n"
  "  --rule RULE            arm a fault rule, in the form of player.txt's \"fault\" lines,\n"
  "                         e.g. \"opcode 0x28 after 3 fail 0x0500 once\" (several may be given)\n"
    "  --clear                disarm every fault\n";

// The largest flash a player may have: enough for data drives of every size
// the formatter serves (2 TiB of 512-byte sectors).
constexpr std::uint64_t kMaxCapacity = 2ull << 40;

// Text from a player's directory (its state file, its data drive) as it can
// be printed safely: control characters, C1 controls and bytes that are not
// UTF-8 become \xNN escapes (and a backslash \\), so a hostile player.txt
// cannot drive the terminal; other UTF-8 characters stay as they are.
std::string Printable(const std::string& text) {
  std::string out;
  auto escape = [&out](unsigned char c) {
    char buf[8];
    // The escape is four characters and a terminator, which fits the buffer. The parameter is
    // unsigned char, so a byte such as 0x9B prints as two digits and is not sign-extended.
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Doubling the backslash keeps the output unambiguous: a text that really contains the four
    // characters \x1b prints as \\x1b, while an escape byte prints as \x1b.
    if (c == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A whole UTF-8 sequence of a printable character (U+00A0 and above).
    std::size_t length = 0;
    std::uint32_t point = 0;
    // The lead byte gives the length and the top bits of the code point. 0xC0 and 0xC1 could only
    // start overlong forms and 0xF5 upwards lies beyond Unicode, so these keep length 0 and are
    // escaped, as is a continuation byte without a lead.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      point = c & 0x07;
    }
    // The length is checked against the end of the text before the loop reads ahead, so a sequence
    // cut off at the end is escaped and nothing past the string is read.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits. For E2 82 AC the point goes from 0x02 to 0x82 to
      // 0x20AC, the euro sign.
      point = (point << 6) | (next & 0x3F);
    }
    // The smallest point allowed for each length rejects overlong forms. For two bytes the limit
    // is 0xA0 and not 0x80, which also shuts out the C1 controls U+0080 to U+009F.
    const std::uint32_t least = length == 2 ? 0xA0 : (length == 3 ? 0x800 : 0x10000);
    valid = valid && point >= least && point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF);
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      // Only the first byte is escaped and decoding starts again at the next one, so a broken lead
      // byte does not swallow readable text: C2 41 prints as \xc2A.
      escape(c);
      ++i;
    }
  }
  return out;
}

// Ends the program with status 2. The message goes through Printable here, so callers pass raw
// text; escaping it beforehand would double the backslashes. std::exit does not unwind the stack,
// so destructors of the callers' local objects do not run.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "kivo-emu: %s\n", Printable(message).c_str());
  std::exit(2);
}

bool ParseSize(const std::string& text, std::uint64_t* out) {
  // digits.back() below needs at least one character.
  if (text.empty()) return false;
  std::uint64_t factor = 1;
  std::string digits = text;
  const char last = digits.back();
  if (last == 'K' || last == 'k') factor = 1024;
  if (last == 'M' || last == 'm') factor = 1024 * 1024;
  if (last == 'G' || last == 'g') factor = 1024ull * 1024 * 1024;
  if (last == 'T' || last == 't') factor = 1024ull * 1024 * 1024 * 1024;
  // The suffix is cut off only if one was recognised. For 64M this leaves 64 with a factor of
  // 1048576, which gives 67108864 bytes.
  if (factor != 1) digits.pop_back();
  // A lone suffix, a sign, a point or a blank is refused here. At most 15 digits always fit in 64
  // bits, so std::stoull below cannot throw.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 15)
    return false;
  const std::uint64_t count = std::stoull(digits);
  // Dividing the limit avoids overflowing in the test itself. With T the largest count is
  // 16777215; 16777216T would be 2 to the 64th and wrap to 0.
  if (count > UINT64_MAX / factor) return false;  // no size wraps into range
  *out = count * factor;
  return true;
}

// Returns only for a number that fits; otherwise Fail ends the program, so callers can narrow the
// result to a type that holds max without another check.
std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t max) {
  std::size_t used = 0;
  unsigned long long v = 0;
  try {
    // Base 0 accepts 0x23 and 35 alike, and reads a leading zero as octal, so 010 is 8.
    v = std::stoull(text, &used, 0);
  } catch (...) {
    // std::stoull throws for text without digits and for a value beyond 64 bits. Zero here sends
    // both cases to the error below, together with trailing characters.
    used = 0;
  }
  if (used == 0 || used != text.size() || v > max) Fail(option + ": not a number up to " + std::to_string(max) + ": " + text);
  return v;
}

// Only the lower-case words count. Fail does not return, so no value is needed after it.
bool YesNo(const std::string& option, const std::string& text) {
  if (text == "yes") return true;
  if (text == "no") return false;
  Fail(option + ": yes or no, not " + text);
}

// The volume label of a FAT data drive, as a file system driver reads it:
// the root directory's label entry, else the boot sector's label field.
std::string VolumeLabel(const std::string& image) {
  plat::os::File in;
  if (plat::os::Open(image, plat::os::OpenOptions{}, &in) != plat::ERROR_SUCCESS) return "(no data drive)";
  // A short read counts as a failure, so the code below only looks at buffers that were filled
  // completely.
  auto read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    return in.ReadAt(offset, out, n, &done) == plat::ERROR_SUCCESS && done == n;
  };
  std::uint8_t sector[512];
  if (!read(0, sector, 512)) return "(empty data drive)";
  std::uint64_t base = 0;
  // Builds a little-endian number from its highest byte down: the bytes 00 02 give 0x0200, which
  // is 512.
  auto le = [](const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  };
  // Both a partition table and a FAT boot sector end in 55 AA. The sector is taken as a partition
  // table only if its first entry has a type and the sector does not begin with an x86 jump (EB or
  // E9), as a boot sector does.
  if (sector[510] == 0x55 && sector[511] == 0xAA && sector[446 + 4] != 0 && !(sector[0] == 0xEB || sector[0] == 0xE9)) {
    // The entry's start is counted in sectors: a partition at sector 63 begins at byte 32256. From
    // here on sector holds the partition's own boot sector, and base must be added to positions in
    // the volume.
    base = le(sector + 446 + 8, 4) * 512;
    if (!read(base, sector, 512)) return "(no volume)";
  }
  const std::uint64_t bytesPerSector = le(sector + 11, 2);
  const std::uint64_t perCluster = sector[13];
  const std::uint64_t reserved = le(sector + 14, 2);
  const std::uint64_t fats = sector[16];
  const std::uint64_t rootEntries = le(sector + 17, 2);
  std::uint64_t fatSectors = le(sector + 22, 2);
  // The position arithmetic below multiplies by 512, so other sector sizes are turned away here.
  // Zero clusters or FATs would mean that this is no FAT boot sector.
  if (bytesPerSector != 512 || perCluster == 0 || fats == 0) return "(not formatted)";
  // FAT32 leaves the 16-bit count of sectors per FAT at zero and keeps a 32-bit one at offset 36.
  // The label field moves as well, from offset 43 to 71.
  const bool fat32 = fatSectors == 0;
  if (fat32) fatSectors = le(sector + 36, 4);
  const std::string field(reinterpret_cast<const char*>(sector + (fat32 ? 71 : 43)), 11);
  // The area after the reserved sectors and the FATs is the root directory on FAT12 and FAT16, and
  // the first data cluster on FAT32. With 1 reserved sector and 2 FATs of 250 sectors it begins at
  // sector 501 of the volume.
  std::uint64_t rootStart = base + (reserved + fats * fatSectors) * 512;
  std::uint64_t rootBytes = rootEntries * 32;
  if (fat32) {
    const std::uint64_t rootCluster = le(sector + 44, 4);
    // Data clusters are numbered from 2, so a root directory in cluster 2 adds nothing to the
    // start.
    rootStart += (rootCluster - 2) * perCluster * 512;
    rootBytes = perCluster * 512;
  }
  // The sizes come from the image, so the buffer is capped at 1 MiB. The 16-bit entry count alone
  // could ask for nearly 2 MiB.
  std::vector<std::uint8_t> root(static_cast<std::size_t>(std::min<std::uint64_t>(rootBytes, 1 << 20)));
  // If the directory cannot be read in full, the label field of the boot sector is used.
  if (read(rootStart, root.data(), root.size())) {
    for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
      // A first byte of zero marks the end of the directory; the entries behind it were never
      // used.
      if (root[at] == 0) break;
      // 0xE5 marks a deleted entry. Comparing all four low attribute bits, and not just the label
      // bit, keeps out the parts of long file names, whose attribute is 0x0F.
      if (root[at] != 0xE5 && (root[at + 11] & 0x0F) == 0x08) {
        std::string label(reinterpret_cast<const char*>(root.data() + at), 11);
        while (!label.empty() && label.back() == ' ') label.pop_back();
        return label.empty() ? "(empty label)" : label;
      }
    }
  }
  // No label entry was found. This field may be padded with zero bytes as well as blanks, so both
  // are trimmed.
  std::string label = field;
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return label.empty() ? "(no label)" : label;
}

// Reads the options as pairs of name and value and collects them in state. The player is created
// only after the last pair is accepted, so a wrong option ends the program before that call. An
// option given twice keeps its last value.
int Create(const std::string& dir, const std::vector<std::string>& args) {
  emu::PlayerState state;
  std::string kind = "factory";
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& option = args[i];
    // Every option of create takes a value, so a name at the end of the list is an error whether
    // or not it is known.
    if (i + 1 >= args.size()) Fail(option + " needs a value (see kivo-emu --help)");
    const std::string& value = args[i + 1];
    if (option == "--capacity") {
      // The size is parsed straight into state.capacity. If that fails, the range tests are
      // skipped and Fail ends the program, so a half-checked capacity is not used.
      if (!ParseSize(value, &state.capacity) || state.capacity < 16ull * 1024 * 1024 ||
          state.capacity > kMaxCapacity)
        Fail("--capacity: a size from 16M to 2T, such as 512M, 2G or 64G, not " + value);
    } else if (option == "--state") {
      if (value != "factory" && value != "erased" && value != "recovery")
        Fail("--state: factory, erased or recovery, not " + value);
      kind = value;
    } else if (option == "--family") {
      // The limit is the largest value of a signed 32-bit integer, so the cast cannot turn the
      // number negative.
      state.family = static_cast<std::int32_t>(ParseNumber(option, value, 0x7FFFFFFF));
    } else if (option == "--family-in-inquiry") {
      state.familyInInquiry = YesNo(option, value);
    } else if (option == "--family-in-plist") {
      state.familyInPlist = YesNo(option, value);
    } else if (option == "--variant") {
      if (value != "16" && value != "17") Fail("--variant: 16 or 17, not " + value);
      state.variant = value == "16" ? 16 : 17;
    } else if (option == "--serial") {
      // What a restore accepts: 10 to 18 printable characters. A player
      // made with another could never be restored.
      const bool printable = std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7F; });
      if (value.size() < 10 || value.size() > 18 || !printable)
        Fail("--serial: 10 to 18 letters, digits or signs, without blanks or line breaks (a restore refuses any "
             "other serial number)");
      state.serial = value;
    } else if (option == "--guid") {
      if (value.size() != 16 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Fail("--guid: 16 hexadecimal digits");
      state.guid = value;
    } else if (option == "--oem-id") {
      state.identity[2] = static_cast<std::uint32_t>(ParseNumber(option, value, 0xFFFFFF));
    } else if (option == "--vendor") {
      // The limits of 8 here and 16 for the product are the widths of these fields in SCSI INQUIRY
      // data.
      if (value.size() > 8) Fail("--vendor: at most 8 characters");
      state.vendor = value;
    } else if (option == "--product") {
      if (value.size() > 16) Fail("--product: at most 16 characters");
      state.product = value;
    } else {
      Fail("unknown option " + option + " (see kivo-emu --help)");
    }
  }
  // Only recovery changes the mode. Factory and erased differ solely in the flag passed to Create
  // below, which is false for recovery too.
  if (kind == "recovery") state.mode = emu::player_mode::kRecovery;
  std::string error;
  if (!emu::EmulatedPlayer::Create(dir, state, kind == "factory", &error)) Fail(error);
  std::printf("created an emulated player in %s (%s, %llu bytes of flash)\n", Printable(dir).c_str(), kind.c_str(),
              static_cast<unsigned long long>(state.capacity));
  return 0;
}

// Prints the state as the player's directory holds it and claims no lock. Fault also ends with
// this call, while its own claim is still held. Text taken from the directory goes through
// Printable before it is printed.
int Show(const std::string& dir) {
  emu::PlayerState s;
  std::string error;
  if (!emu::PlayerState::Load(dir, &s, &error)) Fail(error);
  std::printf("player      %s\n", Printable(dir).c_str());
  std::printf("mode        %s\n", Printable(s.mode).c_str());
  std::printf("inquiry     vendor \"%s\", product \"%s\", revision \"%s\"\n", Printable(s.vendor).c_str(),
              Printable(s.product).c_str(), Printable(s.revision).c_str());
  std::printf("family      %d (in INQUIRY: %s, in the property list: %s)\n", s.family, s.familyInInquiry ? "yes" : "no",
              s.familyInPlist ? "yes" : "no");
  std::printf("command set variant %d, chip revision %u\n", s.variant, s.chipRevision);
  std::printf("flash       %llu bytes\n", static_cast<unsigned long long>(s.capacity));
  std::printf("identity    serial %s, GUID %s, numbers %u %u %u (OEM id %u)\n", Printable(s.serial).c_str(),
              Printable(s.guid).c_str(),
              s.identity[0], s.identity[1], s.identity[2], s.identity[2]);
  if (!s.allocated) {
    std::printf("drive table none (blank media: it needs to be restored)\n");
  } else {
    std::printf("drive table %zu drives\n", s.drives.size());
    std::printf("  %-6s %-7s %-5s %12s %7s %-11s %s\n", "drive", "type", "tag", "bytes", "sector", "component",
                "product");
    for (const emu::Drive& d : s.drives) {
      std::printf("  %-6u %-7s 0x%02X  %12llu %7u %-11s %s\n", d.number, d.type == 0 ? "data" : "system", d.tag,
                  static_cast<unsigned long long>(d.size), d.sectorSize, emu::VersionText(d.component).c_str(),
                  emu::VersionText(d.product).c_str());
    }
  }
  // The label is looked up only when there is a drive table; otherwise data.img is not opened.
  std::printf("volume label %s\n", s.allocated ? Printable(VolumeLabel(dir + "/data.img")).c_str() : "(no data drive)");
  const emu::Faults& f = s.faults;
  // Each piece starts with a blank and ends with a semicolon, so the pieces can be joined in any
  // combination. That is also why the word none below carries its own leading blank.
  std::string faults;
  char buf[96];
  if (f.failCommand) {
    // The temporary string behind c_str() lives until the end of this whole statement, so snprintf
    // can still read it. Moving the pointer into a variable first would leave it dangling.
    std::snprintf(buf, sizeof buf, " fail-command 0x%02x with 0x%04x%s;", *f.failCommand, f.failCode,
                  f.failTimes ? (" " + std::to_string(f.failTimes) + " times").c_str() : "");
    faults += buf;
  }
  if (f.vendorQualifier7) faults += " qualifier-7;";
  if (f.corruptReadBack) faults += " corrupt-read-back;";
  if (f.hangCommand) {
    std::snprintf(buf, sizeof buf, " hang-command 0x%02x;", *f.hangCommand);
    faults += buf;
  }
  if (f.vanishAtCommand) faults += " vanish-at " + std::to_string(f.vanishAtCommand) + ";";
  if (f.volumeBusy) faults += " volume-busy;";
  if (f.ejectVeto) faults += " eject-veto;";
  if (f.labelUnreadable) faults += " label-unreadable;";
  if (!f.volatileCache.empty()) faults += " volatile-cache " + f.volatileCache + ";";
  if (f.refuseSynchronizeCache) faults += " refuse-synchronize-cache;";
  if (!f.recoveryFault.empty())
    faults += " recovery-write " + f.recoveryFault + " at " + std::to_string(f.recoveryFaultAt) + ";";
  // These are printed in the form that --rule accepts, so a rule can be copied from here without
  // the semicolon.
  for (const emu::FaultRule& rule : f.rules) faults += " " + rule.ToText() + ";";
  std::printf("faults     %s\n", faults.empty() ? " none" : faults.c_str());
  return 0;
}

// A player's folder is held by one process at a time (its state is read,
// changed and saved whole): a player that is not one is refused as such,
// one that another process drives as in use by it.
void ClaimPlayer(const std::string& dir, emu::PlayerLock* lock) {
  emu::PlayerState s;
  std::string error;
  // Loading comes first so that a directory that is not a player is reported as such, not as a
  // failed claim. The loaded copy is dropped.
  if (!emu::PlayerState::Load(dir, &s, &error)) Fail(error);
  if (!lock->Claim(dir, &error)) Fail(error);
}

// Changes the faults already stored, so options add to what earlier runs armed unless --clear is
// given. The state is saved once, after all options are accepted; a wrong option ends the program
// with nothing saved.
int Fault(const std::string& dir, const std::vector<std::string>& args) {
  emu::PlayerLock lock;
  ClaimPlayer(dir, &lock);
  emu::PlayerState s;
  std::string error;
  // Loads again now that the player is claimed, because another process may have saved a new state
  // between the first load and the claim.
  if (!emu::PlayerState::Load(dir, &s, &error)) Fail(error);
  emu::Faults& f = s.faults;
  if (args.empty()) Fail("fault: say which fault to arm (see kivo-emu --help)");
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Moves i on to the value, so the loop's own step then reaches the next option. It must be
    // called once per option; option still refers to the name, not the value.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) Fail(option + " needs a value");
      return args[++i];
    };
    if (option == "--clear") {
      // Options act from left to right: --clear before --rule leaves just the new rule, while
      // --clear after it removes that one too.
      f = emu::Faults{};
    } else if (option == "--fail-command") {
      f.failCommand = static_cast<std::uint8_t>(ParseNumber(option, value(), 0xFF));
    } else if (option == "--code") {
      f.failCode = static_cast<std::uint16_t>(ParseNumber(option, value(), 0xFFFF));
    } else if (option == "--times") {
      // Zero is accepted and means every time, as when the option is not given.
      f.failTimes = static_cast<std::uint32_t>(ParseNumber(option, value(), 0xFFFFFFFF));
    } else if (option == "--qualifier-7") {
      f.vendorQualifier7 = true;
    } else if (option == "--corrupt-read-back") {
      f.corruptReadBack = true;
    } else if (option == "--hang-command") {
      f.hangCommand = static_cast<std::uint8_t>(ParseNumber(option, value(), 0xFF));
    } else if (option == "--vanish-at") {
      // Zero disarms this fault, since Faults::Rules makes no rule from it.
      f.vanishAtCommand = static_cast<std::uint32_t>(ParseNumber(option, value(), 0xFFFFFFFF));
    } else if (option == "--volume-busy") {
      f.volumeBusy = true;
    } else if (option == "--eject-veto") {
      f.ejectVeto = true;
    } else if (option == "--label-unreadable") {
      f.labelUnreadable = true;
    } else if (option == "--volatile-cache") {
      const std::string kind = value();
      if (kind != "sound" && kind != "corrupt" && kind != "drop") Fail("--volatile-cache: sound, corrupt or drop");
      f.volatileCache = kind;
    } else if (option == "--refuse-synchronize-cache") {
      f.refuseSynchronizeCache = true;
    } else if (option == "--recovery-write") {
      const std::string kind = value();
      if (kind != "fail" && kind != "short" && kind != "hang") Fail("--recovery-write: fail, short or hang");
      f.recoveryFault = kind;
    } else if (option == "--recovery-write-at") {
      f.recoveryFaultAt = static_cast<std::uint32_t>(ParseNumber(option, value(), 0xFFFFFFFF));
      // The first write is number 1 and the rule made from this fault matches one exact number, so
      // zero could never strike.
      if (f.recoveryFaultAt == 0) Fail("--recovery-write-at counts from 1");
    } else if (option == "--rule") {
      emu::FaultRule rule;
      if (!emu::FaultRule::FromText(value(), &rule, &error)) Fail("--rule: " + error);
      // The limit covers the rules already stored as well as those given now.
      if (f.rules.size() >= emu::kMaxFaultRules) Fail("--rule: at most " + std::to_string(emu::kMaxFaultRules) + " rules");
      f.rules.push_back(rule);
    } else {
      Fail("unknown fault option " + option + " (see kivo-emu --help)");
    }
  }
  // Tested after the loop so that the order of the options does not matter. A --fail-command
  // stored by an earlier run satisfies it too.
  if (f.vendorQualifier7 && !f.failCommand) Fail("--qualifier-7 goes with --fail-command");
  if (!s.Save(dir, &error)) Fail(error);
  return Show(dir);
}

// Listens on the socket and serves one connection after the other (the
// virtual machine connects when the device is plugged in, and leaves when it
// is unplugged), until a signal stops it (emulator/usb_serve.h). The
// player's state is saved as every connection ends.
int Serve(const std::string& dir, const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "--usb") Fail("serve: kivo-emu serve DIR --usb SOCKET");
  const std::string& path = args[1];
  if (!emu::usb::ServingAvailable()) Fail("serve: " + emu::usb::SocketPathProblem(path));
  // The path is checked before the player is claimed and opened, so a bad path ends the program
  // without touching either.
  if (const std::string problem = emu::usb::SocketPathProblem(path); !problem.empty()) Fail("--usb: " + problem);
  // Declared in this scope so that the claim lasts as long as the player is served. It is made
  // before the player is opened and released after player, since locals are destroyed in reverse
  // order.
  emu::PlayerLock lock;
  ClaimPlayer(dir, &lock);
  std::string error;
  std::shared_ptr<emu::EmulatedPlayer> player = emu::EmulatedPlayer::Open(dir, &error);
  if (!player) Fail(error);
  emu::usb::ServeEvents events;
  // The callback refers to dir and path, which outlive the ServeOnSocket call below.
  events.listening = [&] {
    std::printf("serving the player in %s on %s\n", Printable(dir).c_str(), Printable(path).c_str());
    // Output to a pipe or file is held in a buffer. Without the flush, a script waiting for this
    // line before it starts the virtual machine could wait for good.
    std::fflush(stdout);
  };
  events.connected = [] {
    std::printf("a host connected\n");
    std::fflush(stdout);
  };
  events.left = [] {
    std::printf("the host left\n");
    std::fflush(stdout);
  };
  events.log = [](const std::string& line) { std::fprintf(stderr, "kivo-emu: %s\n", line.c_str()); };
  if (!emu::usb::ServeOnSocket(player, path, events, &error)) Fail(error);
  // The final message follows this call, so whoever reads it knows that the player has been
  // disconnected.
  player->Disconnect();
  std::printf("stopped; the player's state is saved in %s\n", Printable(dir).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as UTF-8 (on Windows from the wide command line: argv is
  // in the ANSI code page, which cannot hold every folder's name).
  std::vector<std::string> args = plat::os::ProgramArguments(argc, argv);
  // Drops the program's name, so that args[0] is the command and args[1] the player's directory.
  if (!args.empty()) args.erase(args.begin());
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto isHelp = [](const std::string& a) { return a == "--help" || a == "-h" || a == "help"; };
  // Help is also recognised in second place, so that create --help works and is not refused as a
  // missing directory. A folder that is itself called help has to be written as ./help.
  if (isHelp(args[0]) || (args.size() >= 2 && isHelp(args[1]))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Tested before the directory is required, since this takes none.
  if (args[0] == "-V" || args[0] == "--version") {
    std::printf("kivo-emu %s\n", KIVO_VERSION);
    return 0;
  }
  if (args.size() < 2) Fail(args[0] + " needs a player directory (see kivo-emu --help)");
  // An option where the folder belongs is a mistake, not a folder's name.
  if (!args[1].empty() && args[1][0] == '-')
    Fail(args[0] + " needs a player directory before its options, not " + args[1] + " (see kivo-emu --help)");
  const std::string command = args[0];
  const std::string dir = args[1];
  // The size was checked above, so there are at least two arguments and the range is valid, though
  // it may be empty.
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (command == "create") return Create(dir, rest);
  if (command == "show") {
    if (!rest.empty()) Fail("show takes only the directory");
    return Show(dir);
  }
  if (command == "fault") return Fault(dir, rest);
  if (command == "serve") return Serve(dir, rest);
  // Reached only with a directory given: an unknown word on its own is reported as lacking one.
  // Fail does not return, so this path exits with status 2.
  Fail("unknown command " + command + " (see kivo-emu --help)");
}
