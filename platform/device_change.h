// Device-change notifications: a player arriving, leaving or restarting.
// The machine (its device backend) announces them; the front-end registers
// one sink and turns each announcement into a window event of its own, on
// its own thread. Announcements may come from any thread.
//
// Code that waits for a player to come back (after its chip reset, after
// its recovery firmware) waits for the next announcement instead of
// sleeping: DeviceChangeCount before looking, then WaitForDeviceChange with
// that count, which ends at once when an announcement came meanwhile. The
// wait follows the machine's clock, so on the simulated machine it takes no
// real time.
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

// Delivers an event to the registered sink, if any, and ends the waits of
// WaitForDeviceChange. A sink that is being replaced is not called once
// SetDeviceChangeSink has returned.
void AnnounceDeviceChange(UINT event);

// How many announcements the process has seen so far (with or without a sink).
ULONGLONG DeviceChangeCount();

// Waits until the count has passed seen, for at most milliseconds of the
// machine's clock (INFINITE is taken as no wait at all: every caller has a
// bound). True when an announcement came, false when the time was up.
bool WaitForDeviceChange(ULONGLONG seen, DWORD milliseconds);

}  // namespace plat
