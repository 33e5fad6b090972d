// The player's USB mass-storage function: the bulk-only transport around its
// SCSI target. The host sends a command block wrapper (CBW) on the bulk OUT
// endpoint, moves the data phase the wrapper announces, and reads a command
// status wrapper (CSW) on the bulk IN endpoint.
//
// The transport keeps the class's rules: a wrapper that is not valid (wrong
// length, wrong signature) or not meaningful (a LUN the device lacks, a block
// length out of range) stalls both endpoints until the host's reset recovery;
// a data-in phase the device fills only in part ends short and stalls the IN
// endpoint before the CSW; a data phase the target finds of the wrong
// direction or length ends in a phase error. The target answers every block
// except REQUEST SENSE, which the transport answers from the sense of the last
// failed command (the class has no autosense).
//
// It knows nothing of the bus: the USB face hands it each bulk transfer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/scsi_target.h"

namespace emu::usb {

inline constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
inline constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"
inline constexpr std::uint32_t kCbwLength = 31;
inline constexpr std::uint32_t kCswLength = 13;
// The longest data phase the device takes: a READ or WRITE(10) of 65535
// sectors fits. A wrapper announcing more is a phase error, decided before
// any data moves.
inline constexpr std::uint32_t kMaxDataPhase = 32u * 1024 * 1024;

namespace csw {
inline constexpr std::uint8_t kPassed = 0;
inline constexpr std::uint8_t kFailed = 1;
inline constexpr std::uint8_t kPhaseError = 2;
}  // namespace csw

// What the device does with one bulk transfer.
struct BulkReply {
  enum class Kind : std::uint8_t {
    kDone,     // completed: IN data in `data`, OUT bytes taken in `accepted`
    kStall,    // the endpoint is halted
    kPending,  // no answer yet (the target never completes)
  };
  Kind kind = Kind::kDone;
  std::vector<std::uint8_t> data;
  std::uint32_t accepted = 0;
};

class BulkOnlyTransport {
 public:
  explicit BulkOnlyTransport(plat::devices::ScsiTarget& target) : target_(target) {}

  // A transfer on the bulk OUT endpoint.
  BulkReply Out(const std::uint8_t* data, std::uint32_t size);
  // A transfer of at most `size` bytes asked for on the bulk IN endpoint.
  BulkReply In(std::uint32_t size);
  // CLEAR_FEATURE(ENDPOINT_HALT) on an endpoint. After an invalid wrapper
  // the endpoints stay halted until a reset, whatever the host clears.
  void ClearHalt(bool in);
  // The class's bulk-only mass storage reset (or a bus reset): the device
  // waits for a new wrapper. The endpoints' halts stay for ClearHalt.
  void Reset();
  bool Halted(bool in) const { return in ? inHalted_ : outHalted_; }
  // The target's answer reported that the device has left (it vanished).
  bool DeviceGone() const { return gone_; }
  // Why the last wrapper was refused or ended in a phase error, as a sentence
  // for the log; empty while none was.
  const std::string& Problem() const { return problem_; }
  // Wrappers taken, and CSWs sent, since the start.
  std::uint32_t Commands() const { return commands_; }
  // A command's data or status is still to be delivered.
  bool Owing() const { return phase_ == Phase::kDataIn || phase_ == Phase::kStatus; }

 private:
  enum class Phase : std::uint8_t { kCommand, kDataOut, kDataIn, kStatus, kHung, kNeedsReset };

  void Refuse(const std::string& why);
  void Run(std::vector<std::uint8_t> cdb, bool dataIn, std::uint32_t length, std::vector<std::uint8_t> outData);
  plat::devices::ScsiOutcome RequestSense(const plat::devices::ScsiCommand& c);
  std::vector<std::uint8_t> Status() const;

  plat::devices::ScsiTarget& target_;
  Phase phase_ = Phase::kCommand;
  bool inHalted_ = false;
  bool outHalted_ = false;
  bool gone_ = false;
  std::string problem_;
  std::uint32_t commands_ = 0;
  // The command in progress.
  std::uint32_t tag_ = 0;
  std::uint32_t hostLength_ = 0;  // dCBWDataTransferLength
  bool hostIn_ = false;
  std::vector<std::uint8_t> cdb_;
  std::vector<std::uint8_t> data_;  // data-out collected, or data-in to send
  std::uint32_t sent_ = 0;          // data-in bytes sent
  std::uint8_t status_ = csw::kPassed;
  std::uint32_t residue_ = 0;
  std::vector<std::uint8_t> sense_;  // of the last failed command
};

}  // namespace emu::usb
