// The device trace on Windows: the Windows device backend has no exchange
// recorder yet, so a trace is refused before anything is touched rather than
// left empty while the run reports that it recorded.
#include "platform/device_trace.h"

namespace plat {

bool StartDeviceTrace(const std::string&, std::string* error) {
  if (error) {
    *error = "recording what the devices answer is available on Linux only; restore without --record here, "
             "or record on Linux";
  }
  return false;
}

std::string FinishDeviceTrace() { return {}; }

std::string DeviceTraceProblem() { return {}; }

}  // namespace plat
