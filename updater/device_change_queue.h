// Device-change notifications held as a window's message queue holds them:
// announced from any thread, delivered to the restore session, in order,
// when the front-end dispatches its events.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/device_change.h"
#include "updater/restore_session.h"

class DeviceChangeQueue : public plat::DeviceChangeSink {
 public:
  void OnDeviceChange(plat::UINT event) override {
    std::lock_guard guard(mutex_);
    events_.push_back(event);
    announced_.fetch_add(1, std::memory_order_release);
  }

  // How many notifications have been announced so far: a waiter compares
  // two readings to know whether anything changed in between.
  std::uint64_t Announced() const { return announced_.load(std::memory_order_acquire); }

  // Drops the notifications waiting now (Announced still counts them): for
  // a session about to look at every device itself, they tell nothing more.
  void Discard() {
    std::lock_guard guard(mutex_);
    events_.clear();
  }

  // Events announced while one is handled wait for the next round of the loop.
  void DeliverTo(CRestoreSession* session) {
    while (session != nullptr) {
      plat::UINT event = 0;
      {
        std::lock_guard guard(mutex_);
        if (events_.empty()) return;
        event = events_.front();
        events_.pop_front();
      }
      session->OnDeviceChange(event);
    }
  }

 private:
  std::mutex mutex_;
  std::deque<plat::UINT> events_;
  std::atomic<std::uint64_t> announced_{0};
};
