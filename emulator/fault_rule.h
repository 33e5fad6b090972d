// One fault armed on the emulated player: when it strikes (which requests it
// watches), what it does to them, and how often. Every fault of a command
// or of a recovery-mode write is one of these; the player keeps them as a
// list (Faults::rules in player_state.h) and tries them in order.
//
// The text form is one line of player.txt ("fault = ..."):
//
//   fault = [opcode X | sub-command X | command X | recovery-write]
//           [at N | from N] [after K]  ACTION  once | N times | always
//   ACTION: fail [CODE | sense KEY ASC ASCQ] | hang | vanish | corrupt | short
//
// for instance "fault = sub-command 0x23 after 2 fail 0x0516 once".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace emu {

// A request as a rule sees it: a command block, or one write of the image
// stream in recovery mode.
struct FaultRequest {
  bool recoveryWrite = false;
  // A command's number since the player was opened (the first is 1), or a
  // write's number in its image stream (the first is 1).
  std::uint32_t number = 0;
  std::optional<std::uint8_t> opcode;  // none for an empty block
  // A vendor block's byte 1.
  std::optional<std::uint8_t> subCommand;
};

struct FaultRule {
  // Which requests the rule watches.
  enum class Name : std::uint8_t {
    kAnyCommand,
    kOpcode,         // a command of this opcode (block byte 0)
    kSubCommand,     // a vendor command of this sub-command (block byte 1)
    kCommandByte,    // the sub-command of a vendor command, the opcode of any other
    kRecoveryWrite,  // every write of the image stream
  };
  // At: exactly the N-th request; from: the N-th and every later one.
  enum class Number : std::uint8_t { kAny, kAt, kFrom };
  enum class Action : std::uint8_t {
    kFail,     // CHECK CONDITION with the sense below (a recovery write: it fails)
    kHang,     // the request never completes
    kVanish,   // the player leaves the machine for good
    kCorrupt,  // the data read back has one byte flipped
    kShort,    // the data phase moves one byte less
  };
  // Once: the rule strikes one time and is then gone from player.txt, so that
  // a retry (in this run or a later one) finds a healthy player. N times: it
  // strikes on N requests after each opening of the player (or arming of
  // its faults) and stays armed in player.txt. Always: on every request.
  enum class Often : std::uint8_t { kOnce, kTimes, kAlways };

  Name name = Name::kAnyCommand;
  std::uint8_t code = 0;  // the opcode or sub-command
  Number numbered = Number::kAny;
  std::uint32_t number = 0;
  // The rule lets this many matching requests pass before it strikes.
  std::uint32_t after = 0;
  Action action = Action::kFail;
  // A failing command's sense: the player's own refusals are key 9 with the
  // device error code in bytes 12 and 13 (a flash failure by default).
  std::uint8_t senseKey = 0x09, asc = 0x05, ascq = 0x00;
  Often often = Often::kAlways;
  std::uint32_t times = 0;  // for kTimes, at least 1

  bool operator==(const FaultRule&) const = default;

  // Whether the request is one the rule watches (its name and its number;
  // not yet the count of those let pass or how often it struck).
  bool Watches(const FaultRequest& request) const;
  // The text after "fault = ".
  std::string ToText() const;
  // False with the reason (what was expected where) for a text that is not
  // a rule, or a rule that cannot be (vanishing at a recovery write).
  static bool FromText(const std::string& text, FaultRule* rule, std::string* error);
};

// What an armed rule has seen since the player was opened or its faults
// armed.
struct FaultTally {
  std::uint32_t matched = 0;  // requests it watches
  std::uint32_t struck = 0;
  bool spent = false;  // a once-rule that struck
};

// Whether the rule strikes this request, counting it in the tally: the
// matcher that every fault of the player goes through.
bool Strikes(const FaultRule& rule, const FaultRequest& request, FaultTally* tally);

}  // namespace emu
