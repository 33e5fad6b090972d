// The one way a request reaches a disk of the Linux machine: every command
// block, every media read and write of a disk (node_target.h) is one
// Exchange. The real one is the kernel's SG_IO on the disk's generic node;
// a recording one (exchange_trace.h) writes each exchange to a trace before
// handing its answer back, and a replaying one (replay_exchange.h) answers
// from such a trace, so that what a real player said can be played again
// through the same backend without the player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/linux/sg_outcome.h"

namespace plat::linux_devices {

// One request as the kernel's sg_io_hdr carries it.
struct SgRequest {
  const std::uint8_t* cdb = nullptr;
  std::uint32_t cdbLength = 0;  // 1 to 16
  bool dataIn = false;          // the device sends data
  std::uint8_t* data = nullptr; // data-out bytes, or room for data-in
  std::uint32_t dataLength = 0;
  std::uint32_t timeoutMs = 0;
};

class Exchange {
 public:
  virtual ~Exchange() = default;
  // Sends request and waits for its end. sense: room for senseRoom bytes
  // (the result's senseWritten says how many were filled). A node that
  // cannot be opened is the result's openErrno.
  virtual SgResult Run(const SgRequest& request, std::uint8_t* sense, std::size_t senseRoom) = 0;
};

// SG_IO on one generic node ("/dev/sg1"), opened at the first request and
// kept open; a failed open is tried again at the next request.
class SgIoExchange : public Exchange {
 public:
  explicit SgIoExchange(std::string node) : node_(std::move(node)) {}
  ~SgIoExchange() override;
  SgResult Run(const SgRequest& request, std::uint8_t* sense, std::size_t senseRoom) override;

 private:
  std::string node_;
  std::mutex mutex_;  // the open; requests themselves may overlap, as on one fd they can
  int fd_ = -1;
};

}  // namespace plat::linux_devices
