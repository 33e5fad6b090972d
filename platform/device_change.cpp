#include "platform/device_change.h"

#include <mutex>

namespace plat {

namespace {
std::mutex& SinkLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
DeviceChangeSink* gSink = nullptr;
}  // namespace

void SetDeviceChangeSink(DeviceChangeSink* sink) {
  std::lock_guard guard(SinkLock());
  gSink = sink;
}

void AnnounceDeviceChange(UINT event) {
  // Held while calling: the sink only queues the event for its own thread.
  std::lock_guard guard(SinkLock());
  if (gSink) gSink->OnDeviceChange(event);
}

}  // namespace plat
