// The clock of the simulated machine: it moves only when a sleep or a
// timed-out wait moves it (platform/sync.h), so waits cost no real time.
#pragma once

#include <atomic>

#include "platform/machine.h"

namespace plat::sim {

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(ULONGLONG startMs = 1'000'000) : now_(startMs) {}
  ULONGLONG NowMs() override { return now_.load(); }
  bool IsVirtual() const override { return true; }
  void Advance(ULONGLONG ms) override { now_ += ms; }

 private:
  std::atomic<ULONGLONG> now_;
};

}  // namespace plat::sim
