/*
 * Empties the caller's pointer before anything else, so a failed call cannot leave an earlier
 * transport in it, then builds the class that matches the platform.
 */
#include "engine/st_platform_transport.h"

#include <new>

#include "core/platform_class.h"
#include "transport/st_scsi_9x.h"
#include "transport/st_scsi_nt.h"

StStatus CreatePlatformTransport(CStDeviceOwner* owner, std::unique_ptr<CStScsi>& transport) {
  transport.reset();
  switch (GetPlatformClass()) {
    case kPlatformWin2000:
    case kPlatformWinXp:
      transport.reset(new (std::nothrow) CStScsi_Nt(owner, "CStScsi_Nt"));
      if (transport == nullptr) return ST_ERR_GENERIC;
      return transport->GetStatus();
    case kPlatformWin9x:
    case kPlatformWinMe: {
      transport.reset(new (std::nothrow) CStScsi_9x(owner, "CStScsi_9x"));
      if (transport == nullptr) return ST_ERR_GENERIC;
      // Read before the reset, which destroys the object the status comes from.
      const StStatus s = transport->GetStatus();
      if (s != ST_OK) transport.reset();
      return s;
    }
    default:
      return ST_ERR_PLATFORM;
  }
}
