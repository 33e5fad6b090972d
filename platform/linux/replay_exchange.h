// Disks that answer from a trace (exchange_trace.h) instead of a device:
// each request must be the trace's next exchange, on the same node, with the
// same command block, direction, data length, timeout and data-out bytes
// (or their hash); it then gets the recorded result, sense and data-in.
// The first request that departs from the trace is refused as a failed
// transfer, and so is every one after it; Departure() names it: the
// exchange's number, the field, what the trace expected and what came.
//
// Each answer takes a millisecond of the machine's clock (SetAnswerDelay),
// as a device's answer takes time: the program waits for it, and runs what
// it runs while it waits (a window's pending messages, device changes), as
// it did for the player. On the simulated machine that costs no real time,
// and the answer comes only once the program's own threads wait, so what
// runs during a wait does not hang on the host's scheduling.
//
// Data-in the trace keeps only by its hash is given back when the replay
// can make bytes with that hash: data the program sent earlier in the
// replay (a read-back of what was written), the blocks written by
// WRITE(10) at the blocks READ(10) asks for, or all zeros or all 0xFF (an
// erased medium).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/exchange.h"
#include "platform/linux/exchange_trace.h"

namespace plat::linux_devices {

class ReplayTrace {
 public:
  explicit ReplayTrace(std::vector<TraceEvent> events);

  // The events before the first exchange (the disks present at the start).
  std::vector<TraceEvent> Leading() const;
  // Called, outside the replay's lock, with each disk or gone event of the
  // trace once the exchange before it has been answered, so that a test's
  // sysfs tree can follow the disks as they came and went.
  void OnDiskEvent(std::function<void(const TraceEvent&)> callback);

  SgResult Answer(const std::string& node, const SgRequest& request, std::uint8_t* sense, std::size_t senseRoom);
  void SetAnswerDelay(std::uint32_t ms) { delayMs_ = ms; }

  // The first departure, empty while there is none.
  std::string Departure() const;
  std::uint64_t Answered() const;       // exchanges answered as recorded
  std::uint64_t ExchangeCount() const;  // exchanges in the trace

 private:
  bool FillData(const TraceExchange& x, const SgRequest& request, std::uint32_t delivered, std::string* why);
  void Remember(const SgRequest& request);

  std::vector<TraceEvent> events_;
  std::size_t next_ = 0;  // the next event
  std::uint64_t exchanges_ = 0;
  std::uint64_t answered_ = 0;
  std::string departure_;
  std::function<void(const TraceEvent&)> onDisk_;
  std::atomic<std::uint32_t> delayMs_{1};
  std::map<std::string, std::vector<std::uint8_t>> sent_;  // long data-out by its hash
  std::map<std::string, std::map<std::uint64_t, std::vector<std::uint8_t>>> blocks_;  // node -> LBA -> block
  std::map<std::string, std::uint32_t> blockBytes_;  // node -> block size from READ CAPACITY
  mutable std::mutex mutex_;
};

class ReplayExchange : public Exchange {
 public:
  ReplayExchange(std::shared_ptr<ReplayTrace> trace, std::string node)
      : trace_(std::move(trace)), node_(std::move(node)) {}
  SgResult Run(const SgRequest& request, std::uint8_t* sense, std::size_t senseRoom) override {
    return trace_->Answer(node_, request, sense, senseRoom);
  }

 private:
  std::shared_ptr<ReplayTrace> trace_;
  std::string node_;
};

}  // namespace plat::linux_devices
