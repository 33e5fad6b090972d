// Device-change notifications held as a window's message queue holds them:
// announced from any thread, delivered to the restore session, in order,
// when the front-end dispatches its events.
#pragma once

#include <deque>
#include <mutex>

#include "app/restore_session.h"
#include "platform/device_change.h"

class DeviceChangeQueue : public plat::DeviceChangeSink {
 public:
  void OnDeviceChange(plat::UINT event) override {
    std::lock_guard guard(mutex_);
    events_.push_back(event);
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
};
