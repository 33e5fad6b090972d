// The faults that can be armed on the emulated player (Faults, kept in
// player.txt): a command failing with a chosen code, the k-th command failing
// once, a command that never completes, the player vanishing, corrupted
// read-back, a busy volume, a vetoed removal, an unreadable label, and a
// failing recovery-mode write. A fault that strikes once disarms itself in
// player.txt, so that a retry finds a healthy player.
#include "emulator/emulated_player.h"
#include "emulator/player_scsi.h"

namespace emu {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;
using namespace scsi;

bool EmulatedPlayer::SetFaults(const Faults& faults, std::string* error) {
  std::lock_guard guard(mutex_);
  state_.faults = faults;
  failuresLeft_ = faults.failTimes;
  ++firstSectorChanges_;
  if (Persist()) return true;
  if (error) *error = saveError_;
  return false;
}

bool EmulatedPlayer::VanishesNow() const {
  return state_.faults.vanishAtCommand != 0 && commands_ >= state_.faults.vanishAtCommand;
}

std::optional<ScsiOutcome> EmulatedPlayer::ArmedFault(const ScsiCommand& c) {
  // A fault names a vendor command by its sub-command, any other by its opcode.
  const std::uint8_t opcode = c.cdb[0];
  const std::uint8_t name = IsVendorOpcode(opcode) && c.cdbLength > 1 ? c.cdb[1] : opcode;
  const Faults& f = state_.faults;
  if (f.hangCommand && *f.hangCommand == name) {
    ScsiOutcome hang;
    hang.neverCompletes = true;
    return hang;
  }
  if (f.failAtCommand != 0 && commands_ == f.failAtCommand) {
    // Strikes once: the player is healthy again afterwards.
    const std::uint16_t failCode = f.failCode;
    state_.faults.failAtCommand = 0;
    Persist();
    return DeviceError(failCode);
  }
  if (f.failCommand && *f.failCommand == name && (f.failTimes == 0 || failuresLeft_ > 0)) {
    if (f.failTimes != 0) --failuresLeft_;
    ScsiOutcome o = DeviceError(f.failCode);
    if (f.vendorQualifier7) o.sense[13] = kVendorQualifier;
    return o;
  }
  return std::nullopt;
}

void EmulatedPlayer::CorruptReadBack(std::uint8_t* data, std::uint32_t size) const {
  if (state_.faults.corruptReadBack && size != 0) data[size / 2] ^= 0x01;
}

std::optional<EmulatedPlayer::RecoveryReply> EmulatedPlayer::RecoveryFault() {
  const Faults& f = state_.faults;
  if (f.recoveryFault.empty() || recoveryWritesInImage_ != f.recoveryFaultAt) return std::nullopt;
  // A fault strikes once: the next attempt finds a healthy player.
  const std::string fault = f.recoveryFault;
  state_.faults.recoveryFault.clear();
  Persist();
  if (fault == recovery_fault::kHang) return RecoveryReply::kHang;
  return fault == recovery_fault::kShort ? RecoveryReply::kShort : RecoveryReply::kFailed;
}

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
