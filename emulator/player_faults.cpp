// The faults armed on the emulated player (Faults, kept in player.txt): the
// rules of commands and recovery-mode writes (fault_rule.h), tried in order
// at the point of answering where their action is decided, and the ways the
// machine around the player is (a busy volume, a vetoed removal, an
// unreadable label). A rule that strikes once disarms itself in player.txt,
// so that a retry finds a healthy player.
#include <cstdio>

#include "emulator/emulated_player.h"
#include "emulator/player_scsi.h"

namespace emu {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;
using namespace scsi;

bool EmulatedPlayer::SetFaults(const Faults& faults, std::string* error) {
  std::lock_guard guard(mutex_);
  if (faults.rules.size() > kMaxFaultRules) {
    if (error) *error = "more than " + std::to_string(kMaxFaultRules) + " fault rules; arm fewer";
    return false;
  }
  state_.faults = faults;
  ArmRules();
  // FirstSectorChanges hands out this count; moving it on tells whoever kept an earlier value that
  // reads may now be answered differently.
  ++firstSectorChanges_;
  if (Persist()) return true;
  if (error) *error = saveError_;
  return false;
}

// Rebuilds armed_ with empty tallies, so strikes counted before are forgotten. The older rules
// come first in the list: with two older ones out of three, the flags are true, true, false, and
// Disarm later gets the flag back.
void EmulatedPlayer::ArmRules() {
  armed_.clear();
  const std::vector<FaultRule> rules = state_.faults.Rules();
  const std::size_t older = state_.faults.OlderRuleCount();
  for (std::size_t i = 0; i < rules.size(); ++i) armed_.push_back({rules[i], {}, i < older});
}

FaultRequest EmulatedPlayer::RequestOf(const ScsiCommand& c) const {
  FaultRequest r;
  r.number = commands_;
  if (c.cdb != nullptr && c.cdbLength > 0) {
    r.opcode = c.cdb[0];
    // Byte 1 is a sub-command only in a vendor block; in a READ(10) it carries flags.
    if (IsVendorOpcode(c.cdb[0]) && c.cdbLength > 1) r.subCommand = c.cdb[1];
  }
  return r;
}

EmulatedPlayer::FaultStage EmulatedPlayer::StageOf(const FaultRule& rule) {
  using Stage = FaultStage;
  // The name outranks the action: a recovery write told to hang belongs to RecoveryFault, not to
  // the handler stage.
  if (rule.name == FaultRule::Name::kRecoveryWrite) return Stage::kRecoveryWrite;
  switch (rule.action) {
    case FaultRule::Action::kVanish: return Stage::kArrival;
    case FaultRule::Action::kCorrupt: return Stage::kReadBack;
    case FaultRule::Action::kFail:
    case FaultRule::Action::kHang:
    case FaultRule::Action::kShort: break;
  }
  return Stage::kHandler;
}

std::optional<FaultRule> EmulatedPlayer::StrikingRule(FaultStage stage, const FaultRequest& request) {
  for (ArmedRule& armed : armed_) {
    // The stage is tested first, so Strikes, which is handed the tally, is not asked about another
    // stage's request. The first rule to strike ends the search, and later rules do not count this
    // request.
    if (StageOf(armed.rule) != stage || !Strikes(armed.rule, request, &armed.tally)) continue;
    // Disarm works on the saved list; the armed_ entry stays, marked spent, so the loop's own
    // vector does not change under it.
    if (armed.tally.spent) {
      // Struck once: the player is healthy again afterwards, in this run
      // and the next.
      state_.faults.Disarm(armed.rule, armed.older);
      Persist();
    }
    return armed.rule;
  }
  return std::nullopt;
}

// Not a plain query: asking can spend a one-time rule, so ask once per command.
bool EmulatedPlayer::VanishesNow(const ScsiCommand& c) {
  return StrikingRule(FaultStage::kArrival, RequestOf(c)).has_value();
}

// An empty result has two meanings: no rule struck, or, with shorten set, one wants a short
// answer.
std::optional<ScsiOutcome> EmulatedPlayer::ArmedFault(const ScsiCommand& c, bool* shorten) {
  *shorten = false;
  const std::optional<FaultRule> rule = StrikingRule(FaultStage::kHandler, RequestOf(c));
  if (!rule) return std::nullopt;
  if (rule->action == FaultRule::Action::kHang) {
    ScsiOutcome hang;
    hang.neverCompletes = true;
    return hang;
  }
  if (rule->action == FaultRule::Action::kShort) {
    *shorten = true;
    return std::nullopt;
  }
  return Refuse({rule->senseKey, rule->asc, rule->ascq});
}

void EmulatedPlayer::CorruptReadBack(const ScsiCommand& c, std::uint8_t* data, std::uint32_t size) {
  // The size test comes first, so an empty transfer uses up no rule. Of 512 bytes, byte 256 has
  // its lowest bit flipped: 0x00 becomes 0x01.
  if (size != 0 && StrikingRule(FaultStage::kReadBack, RequestOf(c))) data[size / 2] ^= 0x01;
}

bool EmulatedPlayer::CorruptionArmed() const {
  for (const ArmedRule& armed : armed_) {
    if (armed.rule.action == FaultRule::Action::kCorrupt && !armed.tally.spent) return true;
  }
  return false;
}

std::optional<EmulatedPlayer::RecoveryReply> EmulatedPlayer::RecoveryFault() {
  FaultRequest request;
  request.recoveryWrite = true;
  // Counted in recovery writes, not in commands_ as RequestOf does.
  request.number = recoveryWritesInImage_;
  const std::optional<FaultRule> rule = StrikingRule(FaultStage::kRecoveryWrite, request);
  if (!rule) return std::nullopt;
  if (rule->action == FaultRule::Action::kHang) return RecoveryReply::kHang;
  return rule->action == FaultRule::Action::kShort ? RecoveryReply::kShort : RecoveryReply::kFailed;
}

std::string EmulatedPlayer::RefusalText(const ScsiCommand& c, const ScsiOutcome& o) {
  std::optional<FieldPointer> at = PointedField(o);
  if (!at || c.cdb == nullptr) return "";
  std::string block;
  char buf[48];
  for (std::uint32_t i = 0; i < c.cdbLength; ++i) {
    std::snprintf(buf, sizeof buf, "%s%02x", i ? " " : "", c.cdb[i]);
    block += buf;
  }
  std::string text = "refused the block " + block + " at byte " + std::to_string(at->byte);
  if (at->bit) text += " bit " + std::to_string(*at->bit);
  // A device error is one 16-bit code split over bytes 12 and 13: 0x12 and 0x34 print as 0x1234.
  // Otherwise the mask drops the flag bits that share byte 2 with the sense key.
  if (o.sense[2] == kVendorSenseKey) std::snprintf(buf, sizeof buf, " (device error 0x%02x%02x)", o.sense[12], o.sense[13]);
  else std::snprintf(buf, sizeof buf, " (sense %x/%02x/%02x)", o.sense[2] & 0x0F, o.sense[12], o.sense[13]);
  return text + buf;
}

std::string EmulatedPlayer::LastRefusal() {
  std::lock_guard guard(mutex_);
  return lastRefusal_;
}

// Read afresh at each call, so a change by SetFaults shows at the next question.
bool EmulatedPlayer::VolumeBusy() {
  std::lock_guard guard(mutex_);
  return state_.faults.volumeBusy;
}

bool EmulatedPlayer::VetoesRemoval() {
  std::lock_guard guard(mutex_);
  return state_.faults.ejectVeto;
}

bool EmulatedPlayer::FileSystemUnreadable() {
  std::lock_guard guard(mutex_);
  return state_.faults.labelUnreadable;
}

}  // namespace emu
