/*
 * Decides whether an armed fault rule hits a given request, and turns rules into their one-line
 * text and back. Strikes asks Watches whether name and number fit, then applies the skip count and
 * the limit on repeats; its counts live in a FaultTally that the caller owns, so the rule itself
 * does not change. FromText and ToText share one grammar, and a change to one needs the matching
 * change in the other. Faults::Rules translates the older single-purpose fields into rules and
 * puts them ahead of the listed ones, an order that OlderRuleCount relies on.
 */
#include "emulator/fault_rule.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "emulator/player_state.h"

namespace emu {

bool FaultRule::Watches(const FaultRequest& request) const {
  // Command rules and recovery writes exclude each other in both directions. Even a rule without a
  // name (kAnyCommand) is refused for a recovery write here, so the switch below has nothing left
  // to check for these two names.
  if ((name == Name::kRecoveryWrite) != request.recoveryWrite) return false;
  switch (name) {
    case Name::kAnyCommand:
    case Name::kRecoveryWrite: break;
    case Name::kOpcode:
      // An empty block has no opcode, so the optional is tested before it is compared. Such a
      // block can still match kAnyCommand.
      if (!request.opcode || *request.opcode != code) return false;
      break;
    case Name::kSubCommand:
      if (!request.subCommand || *request.subCommand != code) return false;
      break;
    case Name::kCommandByte: {
      // How a command was named before rules could tell the two apart.
      const std::optional<std::uint8_t> byte = request.subCommand ? request.subCommand : request.opcode;
      if (!byte || *byte != code) return false;
      break;
    }
  }
  switch (numbered) {
    case Number::kAny: return true;
    // Requests count from 1. With number = 5, kAt fits request 5 alone, while kFrom fits 5, 6 and
    // those after.
    case Number::kAt: return request.number == number;
    case Number::kFrom: return request.number >= number;
  }
  return false;
}

bool Strikes(const FaultRule& rule, const FaultRequest& request, FaultTally* tally) {
  // A request the rule does not watch leaves the tally untouched, as does one that comes after a
  // once-rule has struck.
  if (tally->spent || !rule.Watches(request)) return false;
  ++tally->matched;
  // The count was raised first: with after = 2, the requests that bring matched to 1 and 2 pass,
  // and the one that brings it to 3 can strike.
  if (tally->matched <= rule.after) return false;
  switch (rule.often) {
    case FaultRule::Often::kOnce: tally->spent = true; break;
    case FaultRule::Often::kTimes:
      // With times = 3, the fourth request past the skipped ones finds struck at 3 and goes
      // through unharmed. From then on matched still rises but struck stays.
      if (tally->struck >= rule.times) return false;
      break;
    case FaultRule::Often::kAlways: break;
  }
  ++tally->struck;
  return true;
}

namespace {

std::string Hex(unsigned value, int digits) {
  // The width is a minimum, padded with zeros: Hex(5, 2) gives 0x05. A 32-bit value takes at most
  // 10 characters and the terminator, which fits.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, value);
  return buf;
}

bool ParseNumber(const std::string& text, std::uint64_t min, std::uint64_t max, std::uint64_t* out) {
  // std::stoull accepts a sign and wraps a negative number, so -1 would arrive as the largest
  // 64-bit value. Signs are refused before it runs.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  std::size_t used = 0;
  unsigned long long v = 0;
  try {
    // Base 0 takes the base from the prefix: 0x10 is 16, 010 is octal and gives 8, and 10 is ten.
    v = std::stoull(text, &used, 0);
  } catch (...) {
    return false;
  }
  // used tells where parsing stopped, so 12x (used 2, length 3) is refused. The result is written
  // only on success.
  if (used != text.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

// FromText reads conditions until it meets one of these words, and its last action branch takes
// the remaining word as short. A new action therefore has to be added here and in that chain.
bool IsAction(const std::string& word) {
  return word == "fail" || word == "hang" || word == "vanish" || word == "corrupt" || word == "short";
}

}  // namespace

std::string FaultRule::ToText() const {
  std::string out;
  auto word = [&](const std::string& w) {
    if (!out.empty()) out += ' ';
    out += w;
  };
  switch (name) {
    case Name::kAnyCommand: break;
    case Name::kOpcode: word("opcode " + Hex(code, 2)); break;
    case Name::kSubCommand: word("sub-command " + Hex(code, 2)); break;
    case Name::kCommandByte: word("command " + Hex(code, 2)); break;
    case Name::kRecoveryWrite: word("recovery-write"); break;
  }
  if (numbered == Number::kAt) word("at " + std::to_string(number));
  if (numbered == Number::kFrom) word("from " + std::to_string(number));
  // Zero is the default, so a rule without this word reads back the same.
  if (after != 0) word("after " + std::to_string(after));
  switch (action) {
    case Action::kFail:
      // A bare code reads back with sense key 9, so the short form loses nothing for that key: asc
      // 0x05 and ascq 0x16 become 0x0516. Other keys need the long form. FromText refuses a code
      // or sense for a recovery write, hence the word alone.
      if (name == Name::kRecoveryWrite) word("fail");
      else if (senseKey == 0x09) word("fail " + Hex((unsigned{asc} << 8) | ascq, 4));
      else word("fail sense " + Hex(senseKey, 2) + " " + Hex(asc, 2) + " " + Hex(ascq, 2));
      break;
    case Action::kHang: word("hang"); break;
    case Action::kVanish: word("vanish"); break;
    case Action::kCorrupt: word("corrupt"); break;
    case Action::kShort: word("short"); break;
  }
  switch (often) {
    case Often::kOnce: word("once"); break;
    case Often::kTimes: word(std::to_string(times) + " times"); break;
    case Often::kAlways: word("always"); break;
  }
  return out;
}

// Walks the words with one index: conditions in any order, one action, how often, then the end.
// The rule is built in r and copied out last, so a refused text leaves *rule as it was. The error
// pointer may be null.
bool FaultRule::FromText(const std::string& text, FaultRule* rule, std::string* error) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  FaultRule r;
  std::size_t i = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // The value after a word; false when there is none or it is out of range.
  auto value = [&](std::uint64_t min, std::uint64_t max, std::uint64_t* out) {
    return i < words.size() && ParseNumber(words[i++], min, max, out);
  };
  bool named = false, numberedSeen = false, afterSeen = false;
  while (i < words.size() && !IsAction(words[i])) {
    const std::string w = words[i++];
    std::uint64_t n = 0;
    if (w == "opcode" || w == "sub-command" || w == "command" || w == "recovery-write") {
      if (named) return fail("\"" + w + "\": a rule names one kind of request");
      named = true;
      if (w == "recovery-write") {
        r.name = Name::kRecoveryWrite;
        continue;
      }
      if (!value(0, 0xFF, &n)) return fail(w + ": a byte (0x00 to 0xff)");
      r.name = w == "opcode" ? Name::kOpcode : w == "sub-command" ? Name::kSubCommand : Name::kCommandByte;
      r.code = static_cast<std::uint8_t>(n);
    } else if (w == "at" || w == "from") {
      if (numberedSeen) return fail("\"" + w + "\": a rule gives one number (at or from)");
      numberedSeen = true;
      // Zero is refused because no request carries that number.
      if (!value(1, 0xFFFFFFFF, &n)) return fail(w + ": a request number from 1");
      r.numbered = w == "at" ? Number::kAt : Number::kFrom;
      r.number = static_cast<std::uint32_t>(n);
    } else if (w == "after") {
      if (afterSeen) return fail("\"after\" is given twice");
      afterSeen = true;
      if (!value(0, 0xFFFFFFFF, &n)) return fail("after: a count");
      r.after = static_cast<std::uint32_t>(n);
    } else {
      return fail("\"" + w +
                  "\" is neither a condition (opcode, sub-command, command, recovery-write, at, from, after) nor an "
                  "action (fail, hang, vanish, corrupt, short)");
    }
  }
  if (i == words.size()) return fail("no action (fail, hang, vanish, corrupt or short)");
  const std::string action = words[i++];
  // The conditions have all been read by now, so this holds wherever recovery-write stood among
  // them.
  const bool recovery = r.name == Name::kRecoveryWrite;
  if (action == "fail") {
    r.action = Action::kFail;
    std::uint64_t n = 0;
    if (i < words.size() && words[i] == "sense") {
      ++i;
      std::uint64_t key = 0, asc = 0, ascq = 0;
      if (!value(0, 0x0F, &key) || !value(0, 0xFF, &asc) || !value(0, 0xFF, &ascq))
        return fail("fail sense: a sense key (0 to 15), an additional sense code and its qualifier");
      r.senseKey = static_cast<std::uint8_t>(key);
      r.asc = static_cast<std::uint8_t>(asc);
      r.ascq = static_cast<std::uint8_t>(ascq);
      if (recovery) return fail("a failing recovery write has no sense");
    } else if (i < words.size() && std::isdigit(static_cast<unsigned char>(words[i][0])) &&
               !(i + 1 < words.size() && words[i + 1] == "times")) {
      // A number followed by "times" says how often, not which code.
      if (!ParseNumber(words[i++], 0, 0xFFFF, &n)) return fail("fail: a device error code of 16 bits");
      if (recovery) return fail("a failing recovery write has no code");
      // 0x0516 splits into asc 0x05 and ascq 0x16, and senseKey keeps its default 0x09.
      r.asc = static_cast<std::uint8_t>(n >> 8);
      r.ascq = static_cast<std::uint8_t>(n);
    }
  } else if (action == "hang") {
    r.action = Action::kHang;
  } else if (action == "vanish" || action == "corrupt") {
    if (recovery) return fail("a recovery write can fail, hang or come up short, not " + action);
    r.action = action == "vanish" ? Action::kVanish : Action::kCorrupt;
  } else {
    r.action = Action::kShort;
  }
  if (i == words.size()) return fail("how often: once, N times or always");
  const std::string often = words[i++];
  std::uint64_t n = 0;
  if (often == "once") {
    r.often = Often::kOnce;
  } else if (often == "always") {
    r.often = Often::kAlways;
  } else if (ParseNumber(often, 1, 0xFFFFFFFF, &n) && i < words.size() && words[i] == "times") {
    // The number was in often and the index stands on the word after it. A zero, or a number
    // without that word, ends in the error below.
    ++i;
    r.often = Often::kTimes;
    r.times = static_cast<std::uint32_t>(n);
  } else {
    return fail("how often: once, N times (N from 1) or always, not \"" + often + "\"");
  }
  if (i != words.size()) return fail("\"" + words[i] + "\" after how often the rule strikes");
  *rule = r;
  return true;
}

namespace {

FaultRule FailWith(std::uint16_t code) {
  FaultRule r;
  r.action = FaultRule::Action::kFail;
  r.senseKey = 0x09;
  r.asc = static_cast<std::uint8_t>(code >> 8);
  r.ascq = static_cast<std::uint8_t>(code);
  return r;
}

// The rules of the older fields, in the order the player always tried
// them: the player leaving (before it looks at the block), a hanging
// command, the k-th command failing, a failing command; corrupted read-back;
// then a recovery-mode write.
std::vector<FaultRule> OlderRules(const Faults& f) {
  std::vector<FaultRule> rules;
  if (f.vanishAtCommand != 0) {
    FaultRule r;
    // With kFrom and the default kAlways, the rule fits this command and the later ones too.
    r.numbered = FaultRule::Number::kFrom;
    r.number = f.vanishAtCommand;
    r.action = FaultRule::Action::kVanish;
    rules.push_back(r);
  }
  if (f.hangCommand) {
    FaultRule r;
    r.name = FaultRule::Name::kCommandByte;
    r.code = *f.hangCommand;
    r.action = FaultRule::Action::kHang;
    rules.push_back(r);
  }
  if (f.failAtCommand != 0) {
    FaultRule r = FailWith(f.failCode);
    r.numbered = FaultRule::Number::kAt;
    r.number = f.failAtCommand;
    // Disarm recognises this rule by kAt together with kFail, so those two must stay paired here.
    r.often = FaultRule::Often::kOnce;
    rules.push_back(r);
  }
  if (f.failCommand) {
    FaultRule r = FailWith(f.failCode);
    // Only the low byte changes: a failCode of 0x0500 becomes asc 0x05, ascq 0x07.
    if (f.vendorQualifier7) r.ascq = 0x07;
    r.name = FaultRule::Name::kCommandByte;
    r.code = *f.failCommand;
    // Zero means no limit, and the rule keeps the default kAlways.
    if (f.failTimes != 0) {
      r.often = FaultRule::Often::kTimes;
      r.times = f.failTimes;
    }
    rules.push_back(r);
  }
  if (f.corruptReadBack) {
    FaultRule r;
    r.action = FaultRule::Action::kCorrupt;
    rules.push_back(r);
  }
  if (!f.recoveryFault.empty()) {
    FaultRule r;
    r.name = FaultRule::Name::kRecoveryWrite;
    r.numbered = FaultRule::Number::kAt;
    r.number = f.recoveryFaultAt;
    r.action = f.recoveryFault == recovery_fault::kHang    ? FaultRule::Action::kHang
               : f.recoveryFault == recovery_fault::kShort ? FaultRule::Action::kShort
                                                           : FaultRule::Action::kFail;
    r.often = FaultRule::Often::kOnce;
    rules.push_back(r);
  }
  return rules;
}

}  // namespace

std::vector<FaultRule> Faults::Rules() const {
  std::vector<FaultRule> all = OlderRules(*this);
  all.insert(all.end(), rules.begin(), rules.end());
  return all;
}

// In the list from Rules, an index below this count came from an older field, and one at or above
// it from rules.
std::size_t Faults::OlderRuleCount() const { return OlderRules(*this).size(); }

Faults Faults::AsRules() const {
  Faults f;
  // The older command and recovery fields are now in this list. Copying them as well would make
  // Rules return them twice.
  f.rules = Rules();
  f.volumeBusy = volumeBusy;
  f.ejectVeto = ejectVeto;
  f.labelUnreadable = labelUnreadable;
  f.volatileCache = volatileCache;
  f.refuseSynchronizeCache = refuseSynchronizeCache;
  return f;
}

void Faults::Disarm(const FaultRule& rule, bool fromOlder) {
  if (!fromOlder) {
    for (auto it = rules.begin(); it != rules.end(); ++it) {
      // Equal rules cannot be told apart, so one call removes only the first of them; a duplicate
      // stays armed for its own strike.
      if (*it == rule) {
        rules.erase(it);
        return;
      }
    }
    return;
  }
  // Of the older fields only these two strike once.
  if (rule.name == FaultRule::Name::kRecoveryWrite) recoveryFault.clear();
  else if (rule.numbered == FaultRule::Number::kAt && rule.action == FaultRule::Action::kFail) failAtCommand = 0;
}

}  // namespace emu
