// The host's SCSI pass-through records (SCSI_PASS_THROUGH, buffered, and
// SCSI_PASS_THROUGH_DIRECT), in the layout of this build's pointer width
// (storage_records.h), decoded from their bytes and answered by a SCSI target.
#pragma once

#include "platform/device.h"
#include "platform/devices/scsi_target.h"

namespace plat::devices {

// Reads every field of the request before anything is written (the host
// passes one buffer as input and output), checks the record's lengths and
// offsets against the buffers, hands the target only the command block and
// its data phase (in place, where the caller put it: the target reads a
// data-out phase there and fills a data-in phase there, and of that only the
// bytes it reports delivered count), and writes status, sense and the
// delivered byte count back.
// A malformed record, or one of the other width (its Length is not this
// width's): ERROR_INVALID_PARAMETER, and the target sees nothing.
// A request that never completes fails with ERROR_SEM_TIMEOUT after its own
// timeout (virtual time on the simulated machine).
DeviceResult RunPassThrough(ScsiTarget& target, bool direct, const void* in, DWORD inSize, void* out,
                            DWORD outSize);

}  // namespace plat::devices
