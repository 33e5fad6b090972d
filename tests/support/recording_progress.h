// A progress listener that keeps what device code reported.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/st_progress.h"

class RecordingProgress : public CStProgress {
 public:
  void SetRange(std::int32_t steps) override { range_ = steps; }
  void ShowMessage(std::int32_t type, std::int32_t argument) override {
    messageType_ = type;
    messageArgument_ = argument;
    messages.emplace_back(type, argument);
  }
  void Pump(std::int32_t) override { ++pumps; }
  void Step() override {}
  void Moved(std::uint64_t written, std::uint64_t read) override { moved += written + read; }
  void PlanBytes(std::uint64_t remaining) override { plans.emplace_back(moved, remaining); }

  std::vector<std::int32_t> Types() const {
    std::vector<std::int32_t> types;
    for (const auto& m : messages) types.push_back(m.first);
    return types;
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> messages;
  std::atomic<int> pumps{0};
  std::uint64_t moved = 0;  // bytes written plus read back
  // Each plan: the bytes moved when it came, and the bytes it says are left.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> plans;
};
