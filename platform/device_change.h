// Device-change notifications: a player arriving, leaving or restarting.
// The machine (its device backend) announces them; the front-end registers
// one sink and turns each announcement into a window event of its own, on
// its own thread. Announcements may come from any thread.
#pragma once

#include "platform/win_types.h"

namespace plat {

class DeviceChangeSink {
 public:
  virtual ~DeviceChangeSink() = default;
  // event: DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE or DBT_DEVNODES_CHANGED.
  virtual void OnDeviceChange(UINT event) = 0;
};

// Registers the sink (replacing any earlier one); null removes it.
void SetDeviceChangeSink(DeviceChangeSink* sink);

// Delivers an event to the registered sink, if any. A sink that is being
// replaced is not called once SetDeviceChangeSink has returned.
void AnnounceDeviceChange(UINT event);

}  // namespace plat
