/*
 * Turns bulk transfers into SCSI commands for a target, and the outcomes back into transfers, as a
 * state machine over phase_. Out takes a wrapper, collects the announced data and, once that is
 * complete, calls Run, which executes the command and prepares data, residue and status. In then
 * hands out the data in pieces, followed by the status, after which the next wrapper is accepted.
 * The halt flags stand apart from the phase: a halted endpoint refuses transfers until ClearHalt,
 * while the phase already says what comes next.
 */
#include "emulator/usb_bulk_only.h"

#include <algorithm>
#include <cstring>

#include "emulator/emulated_player.h"
#include "emulator/player_scsi.h"

namespace emu::usb {

namespace {

constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint32_t kSenseLength = 18;

std::uint32_t Le32(const std::uint8_t* p) {
  // Widening before the shift keeps the top byte out of a signed int. The bytes 55 53 42 43 give
  // 0x43425355, the wrapper signature.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The target refused the data phase the host announced: its direction or
// length is not the one the command has.
bool WrongDataPhase(const plat::devices::ScsiOutcome& o) {
  // The size test comes first so that bytes 12 and 13 exist; the mask leaves only the sense key of
  // byte 2.
  return o.status == plat::devices::kScsiCheckCondition && o.sense.size() >= 14 &&
         (o.sense[2] & 0x0F) == scsi::kVendorSenseKey && o.sense[12] == (code::kWrongDataPhase >> 8) &&
         o.sense[13] == (code::kWrongDataPhase & 0xFF);
}

BulkReply Stall() {
  BulkReply r;
  r.kind = BulkReply::Kind::kStall;
  return r;
}

BulkReply Pending() {
  BulkReply r;
  r.kind = BulkReply::Kind::kPending;
  return r;
}

}  // namespace

// Getting out of this state takes two steps: Reset leaves kNeedsReset, and only then does
// ClearHalt release the endpoints.
void BulkOnlyTransport::Refuse(const std::string& why) {
  problem_ = why;
  phase_ = Phase::kNeedsReset;
  inHalted_ = true;
  outHalted_ = true;
}

BulkReply BulkOnlyTransport::Out(const std::uint8_t* data, std::uint32_t size) {
  if (gone_) return Pending();
  if (outHalted_) return Stall();
  if (phase_ == Phase::kCommand) {
    // The exact length keeps the fixed offsets below in bounds: the longest block, 16 bytes from
    // offset 15, ends at byte 31.
    if (size != kCbwLength) {
      Refuse("a command block wrapper of " + std::to_string(size) + " bytes (it has 31)");
      return Stall();
    }
    if (Le32(data) != kCbwSignature) {
      Refuse("a command block wrapper without its signature");
      return Stall();
    }
    const std::uint8_t lun = data[13] & 0x0F;
    const std::uint8_t blockLength = data[14] & 0x1F;
    if (lun != 0 || (data[13] & 0xF0) != 0) {
      Refuse("a command block wrapper for LUN " + std::to_string(data[13]) + " (the player has LUN 0 only)");
      return Stall();
    }
    // The upper three bits must be zero: 0x0A is a block of 10 bytes, while 0x2A is refused.
    if (blockLength < 1 || blockLength > 16 || (data[14] & 0xE0) != 0) {
      Refuse("a command block wrapper with a block length of " + std::to_string(data[14]));
      return Stall();
    }
    ++commands_;
    tag_ = Le32(data + 4);
    hostLength_ = Le32(data + 8);
    hostIn_ = (data[12] & 0x80) != 0;
    cdb_.assign(data + 15, data + 15 + blockLength);
    data_.clear();
    sent_ = 0;
    BulkReply r;
    r.accepted = size;
    // The wrapper itself is accepted, but the command is not run: the endpoint of the announced
    // direction is halted, and the CSW gives the whole length as residue.
    if (hostLength_ > kMaxDataPhase) {
      problem_ = "a wrapper announcing a data phase of " + std::to_string(hostLength_) + " bytes (at most " +
                 std::to_string(kMaxDataPhase) + ")";
      status_ = csw::kPhaseError;
      residue_ = hostLength_;
      (hostIn_ ? inHalted_ : outHalted_) = true;
      phase_ = Phase::kStatus;
      return r;
    }
    if (hostLength_ != 0 && !hostIn_) {
      phase_ = Phase::kDataOut;
      // Reserving at most 1 MiB keeps a mere announcement from allocating 32 MiB; the vector grows
      // if the data really comes.
      data_.reserve(std::min<std::uint32_t>(hostLength_, 1u << 20));
      return r;
    }
    Run(cdb_, hostIn_ && hostLength_ != 0, hostLength_, {});
    return r;
  }
  if (phase_ == Phase::kDataOut) {
    // In this phase data_ holds at most hostLength_ bytes, so the subtraction cannot wrap. With
    // 1024 announced and 512 collected, a transfer of 513 bytes ends in a phase error and the
    // target sees none of the data.
    const std::uint32_t room = hostLength_ - static_cast<std::uint32_t>(data_.size());
    if (size > room) {
      // More than the wrapper announced: the rest is no data of this command.
      problem_ = "a data-out phase longer than its wrapper announced";
      outHalted_ = true;
      status_ = csw::kPhaseError;
      residue_ = 0;
      phase_ = Phase::kStatus;
      return Stall();
    }
    data_.insert(data_.end(), data, data + size);
    BulkReply r;
    r.accepted = size;
    if (data_.size() == hostLength_) Run(cdb_, false, hostLength_, std::move(data_));
    return r;
  }
  // A wrapper while the last command still has its data-in phase or status
  // to deliver, or before the reset recovery an invalid one needs.
  if (phase_ != Phase::kNeedsReset) problem_ = "a bulk OUT transfer while the device owes data or its status";
  outHalted_ = true;
  return Stall();
}

void BulkOnlyTransport::Run(std::vector<std::uint8_t> cdb, bool dataIn, std::uint32_t length,
                            std::vector<std::uint8_t> outData) {
  std::vector<std::uint8_t> buffer;
  if (dataIn) {
    buffer.assign(length, 0);
  } else {
    buffer = std::move(outData);
  }
  plat::devices::ScsiCommand c;
  c.cdb = cdb.data();
  c.cdbLength = static_cast<std::uint32_t>(cdb.size());
  c.dataIn = dataIn;
  c.data = buffer.empty() ? nullptr : buffer.data();
  c.dataLength = length;
  c.timeoutSeconds = 30;
  const plat::devices::ScsiOutcome o = cdb[0] == kRequestSense ? RequestSense(c) : target_.Execute(c);
  // A lost device is final, as Reset does nothing once gone_ is set. A command that never
  // completes can still be left through Reset.
  if (o.transportError != 0) {
    gone_ = true;
    phase_ = Phase::kHung;
    return;
  }
  if (o.neverCompletes) {
    phase_ = Phase::kHung;
    return;
  }
  // This test precedes the general failure branch, which would match as well and report kFailed.
  if (WrongDataPhase(o)) {
    problem_ = "a data phase of the wrong direction or length for command 0x" +
               std::string(1, "0123456789ABCDEF"[cdb[0] >> 4]) + std::string(1, "0123456789ABCDEF"[cdb[0] & 15]);
    status_ = csw::kPhaseError;
    residue_ = length;
    data_.clear();
  } else if (o.status != plat::devices::kScsiGood) {
    status_ = csw::kFailed;
    sense_ = o.sense;
    residue_ = length;
    data_.clear();
  } else {
    status_ = csw::kPassed;
    // If the host asks for 36 bytes and the target gives 18, the residue is 18 and the buffer is
    // cut to 18.
    const std::uint32_t delivered = dataIn ? std::min(o.transferred, length) : length;
    residue_ = length - delivered;
    if (dataIn) buffer.resize(delivered);
    data_ = dataIn ? std::move(buffer) : std::vector<std::uint8_t>{};
  }
  // A data-in command enters kDataIn even with nothing to send, so that In can stall before the
  // status.
  phase_ = dataIn ? Phase::kDataIn : Phase::kStatus;
}

plat::devices::ScsiOutcome BulkOnlyTransport::RequestSense(const plat::devices::ScsiCommand& c) {
  plat::devices::ScsiOutcome o;
  if (c.cdbLength != 6 || !c.dataIn) return scsi::Refuse(scsi::kInvalidFieldInCdb);
  std::vector<std::uint8_t> sense = sense_.empty() ? plat::devices::FixedSense(0, 0, 0) : sense_;
  sense.resize(kSenseLength, 0);
  // Stored sense is handed out once; a repeated request gets the all-zero answer until another
  // command fails. An allocation length of 252 still yields only 18 bytes.
  sense_.clear();
  const std::uint32_t n = std::min<std::uint32_t>({c.cdb[4], c.dataLength, kSenseLength});
  std::memcpy(c.data, sense.data(), n);
  o.transferred = n;
  return o;
}

std::vector<std::uint8_t> BulkOnlyTransport::Status() const {
  std::vector<std::uint8_t> w(kCswLength, 0);
  PutLe32(w.data(), kCswSignature);
  PutLe32(w.data() + 4, tag_);
  PutLe32(w.data() + 8, residue_);
  w[12] = status_;
  return w;
}

BulkReply BulkOnlyTransport::In(std::uint32_t size) {
  if (gone_ || phase_ == Phase::kHung) return Pending();
  if (inHalted_) return Stall();
  BulkReply r;
  switch (phase_) {
    case Phase::kDataIn: {
      const auto have = static_cast<std::uint32_t>(data_.size());
      if (sent_ < have) {
        const std::uint32_t n = std::min(size, have - sent_);
        r.data.assign(data_.begin() + sent_, data_.begin() + sent_ + n);
        sent_ += n;
        // With 18 of 36 bytes the phase stays: a first read gets the 18, the second stalls, and
        // after ClearHalt the third gets the CSW.
        if (sent_ == have && have == hostLength_) phase_ = Phase::kStatus;
        return r;
      }
      // The device had less than the host asked for: the IN endpoint stalls
      // before the status, so the host knows the data phase has ended.
      phase_ = Phase::kStatus;
      inHalted_ = true;
      return Stall();
    }
    case Phase::kStatus:
      if (size < kCswLength) {
        problem_ = "a status read of " + std::to_string(size) + " bytes (a CSW has 13)";
        inHalted_ = true;
        return Stall();
      }
      r.data = Status();
      phase_ = Phase::kCommand;
      return r;
    case Phase::kDataOut:
      problem_ = "a bulk IN transfer during a data-out phase";
      inHalted_ = true;
      return Stall();
    default:
      // No command to answer.
      inHalted_ = true;
      return Stall();
  }
}

void BulkOnlyTransport::ClearHalt(bool in) {
  if (phase_ == Phase::kNeedsReset) return;
  (in ? inHalted_ : outHalted_) = false;
}

void BulkOnlyTransport::Reset() {
  if (gone_) return;
  // Halts, stored sense and the problem text survive the reset; the tag and length of the dropped
  // command are overwritten by the next wrapper.
  phase_ = Phase::kCommand;
  data_.clear();
  sent_ = 0;
}

}  // namespace emu::usb
