// The transport for the Windows version the program runs on: the
// pass-through transport on Windows 2000 and XP, the ASPI transport on
// Windows 98 and Me. The mass-storage device and the updater both take
// theirs from here, so that the choice is made in one place.
#pragma once

#include <memory>

#include "core/status.h"

class CStDeviceOwner;
class CStScsi;

// ST_OK and the new transport; or its failing status (an ASPI transport
// whose layer did not load is not kept, so that the next try loads it
// again and says why it cannot), ST_ERR_PLATFORM on any other Windows
// version, ST_ERR_GENERIC when it could not be made; transport is then null.
StStatus CreatePlatformTransport(CStDeviceOwner* owner, std::unique_ptr<CStScsi>& transport);
