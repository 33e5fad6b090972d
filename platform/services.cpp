#include "platform/services.h"

#include "platform/machine.h"

namespace plat {

DWORD StopService(std::string_view serviceName) { return CurrentHost().StopService(serviceName); }

}  // namespace plat
