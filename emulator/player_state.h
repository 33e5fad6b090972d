// Everything an emulated player keeps between runs, in a directory that
// outside tools can read:
//
//   player.txt   identity, mode, logical drive table, versions, armed faults
//                (readable "key = value" lines)
//   data.img     the data drive exactly as the host sees the disk: a raw,
//                sparse disk image that sfdisk, mtools and fsck.fat read as is
//   player.journal  changes made since player.txt was last written, one
//                "drive = ..." line each (a drive's new versions), so that a
//                sequence of small changes does not rewrite player.txt each
//                time; it is folded into player.txt when the player
//                disconnects. Reading the state always applies it.
//   drive-NN.bin the content of system drive NN up to the last byte written
//                since the drive was erased; the rest of the drive is erased
//                flash and reads 0xFF (EmulatedPlayer::ReadDrive gives the
//                whole drive)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/fault_rule.h"

namespace emu {

// The two ways a player shows itself to the host (player.txt "mode").
namespace player_mode {
inline constexpr std::string_view kMassStorage = "mass-storage";
inline constexpr std::string_view kRecovery = "recovery";
}  // namespace player_mode

// The command-set variants a player may answer (player.txt "variant"): the
// current form, and the older one of players that do not know it.
namespace command_set {
inline constexpr std::int32_t kCurrent = 17;
inline constexpr std::int32_t kOlder = 16;
}  // namespace command_set

// What an armed recovery-mode fault makes of its write (player.txt
// "fault.recovery-write").
namespace recovery_fault {
inline constexpr std::string_view kFail = "fail";    // the write fails
inline constexpr std::string_view kShort = "short";  // it transfers one byte less
inline constexpr std::string_view kHang = "hang";    // it never completes
}  // namespace recovery_fault

// A volatile write cache armed on the player (player.txt
// "fault.volatile-cache"): writes wait in it, reads are answered from it,
// SYNCHRONIZE CACHE writes it to the flash, and it is lost when the player
// resets or leaves. The flush is sound, or goes wrong.
namespace cache_fault {
inline constexpr std::string_view kSound = "sound";      // the flush writes what the cache holds
inline constexpr std::string_view kCorrupt = "corrupt";  // each flush damages a byte of its first write
inline constexpr std::string_view kDrop = "drop";        // each flush loses its last write
}  // namespace cache_fault

struct Version {
  std::uint16_t major = 0, minor = 0, revision = 0;
};

struct Drive {
  // Drive types.
  static constexpr std::uint8_t kData = 0;
  static constexpr std::uint8_t kSystem = 1;

  std::uint8_t number = 0;
  std::uint8_t type = kData;
  std::uint8_t tag = 0;
  std::uint64_t size = 0;        // bytes
  std::uint32_t sectorSize = 0;  // bytes
  Version component;
  Version product;
};

// Faults armed on the player. The faults of commands and recovery-mode
// writes are rules (fault_rule.h), tried in order: those the older fields
// below stand for first, then `rules`. The older fields name a command by a
// command byte: its vendor sub-command ("0x23") or, for the standard
// commands, its opcode ("0x28"). The other faults are ways the player or
// the machine around it is: a busy volume, a vetoed removal, an unreadable
// label, a volatile cache, a player without SYNCHRONIZE CACHE.
struct Faults {
  std::vector<FaultRule> rules;
  // The older form of the common rules, each standing for one.
  std::optional<std::uint8_t> failCommand;  // fails every time, or failTimes times
  std::uint16_t failCode = 0x0500;    // device error code of the failure
  bool vendorQualifier7 = false;      // key 9 with qualifier 7 instead
  std::uint32_t failTimes = 0;        // 0: every time
  bool corruptReadBack = false;       // reads of written data come back with one byte flipped
  std::optional<std::uint8_t> hangCommand;  // never completes
  std::uint32_t vanishAtCommand = 0;  // the player leaves at its k-th command (0: never)
  std::uint32_t failAtCommand = 0;    // its k-th command fails with failCode, once (0: never)
  bool volumeBusy = false;            // another program holds the volume
  bool ejectVeto = false;             // another program refuses the player's removal
  bool labelUnreadable = false;       // the volume's label cannot be read
  std::string volatileCache;          // empty (writes reach the flash at once), or one of cache_fault
  // SYNCHRONIZE CACHE is refused as an unknown opcode (a player without a
  // cache that does not know the command).
  bool refuseSynchronizeCache = false;
  // Recovery mode: the recoveryFaultAt-th write of an image stream (1 = the
  // first) fails, transfers one byte less, or never completes, once.
  std::string recoveryFault;          // empty, or one of recovery_fault
  std::uint32_t recoveryFaultAt = 1;

  // Every rule armed: the older fields' rules, then `rules`.
  std::vector<FaultRule> Rules() const;
  // The same faults with the older fields given as rules of `rules` (the
  // other faults as they are).
  Faults AsRules() const;
  // Disarms a once-rule that struck: the older field it stands for
  // (fromOlder), or the first equal rule of `rules`.
  void Disarm(const FaultRule& rule, bool fromOlder);
  // How many of Rules() the older fields give.
  std::size_t OlderRuleCount() const;
};

struct PlayerState {
  std::uint64_t capacity = 64ull * 1024 * 1024;  // flash bytes
  std::int32_t family = 129;                      // updater family
  bool familyInInquiry = true;   // INQUIRY bytes 44–45 carry the family
  bool familyInPlist = true;     // the identity property list carries it
  // The family's text in the property list when it is not the bare number
  // (white space or a line break around it, as some players write it).
  std::string plistFamily;
  std::int32_t variant = command_set::kCurrent;  // command-set variant the player answers
  std::string mode{player_mode::kMassStorage};  // one of player_mode
  std::uint16_t chipRevision = 3;
  std::string vendor = "Orvex";
  std::string product = "Kivo";
  std::string revision = "1.05";
  std::string serial = "KT0123456789AB";
  std::string guid = "00A1B2C3D4E5F607";  // 16 hexadecimal digits
  std::uint8_t guidExtra = 0x01;
  std::uint32_t identity[3] = {0x000102, 0x000304, 0x00002A};  // the third is the OEM id
  std::string visibleBuild = "1.1.5";
  std::string familyId = "7";
  std::string buildId = "115.3.0";
  bool allocated = false;       // a logical drive table exists
  std::vector<Drive> drives;
  Faults faults;

  // Reads player.txt of a directory and applies its journal; false with a
  // reason naming the file (and the line) on a damaged, cut, oversized one,
  // or one that is not a regular file of the directory.
  static bool Load(const std::string& directory, PlayerState* state, std::string* error);
  // Replaces player.txt at once (through player.txt.new, written and synced
  // first) and removes the journal, whose changes the saved state holds.
  // False with the reason when the new state is not whole on the disk; the
  // old player.txt is then kept.
  bool Save(const std::string& directory, std::string* error) const;
  std::string ToText() const;
  static bool FromText(const std::string& text, PlayerState* state, std::string* error);
  // Applies journal lines to a state read from player.txt. A last line
  // without its line break is ignored: it was being written when the
  // process ended.
  static bool ApplyJournal(const std::string& text, PlayerState* state, std::string* error);
};

inline constexpr const char* kJournalFile = "player.journal";
// The largest player.txt or journal read: a state is a few kilobytes, and a
// larger file is not one.
inline constexpr std::size_t kMaxStateBytes = 1024 * 1024;
// The most fault rules a player.txt may arm: a player is tried against each
// for every command.
inline constexpr std::size_t kMaxFaultRules = 64;

std::string VersionText(const Version& v);
// A drive's line of player.txt (and of the journal), with its line break.
std::string DriveLine(const Drive& d);

}  // namespace emu
