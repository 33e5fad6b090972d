// The SCSI target interface under the names the simulation's targets use;
// it lives with the shared device code (platform/devices/scsi_target.h).
#pragma once

#include "platform/devices/scsi_target.h"

namespace plat::sim {

using devices::DescriptorSense;
using devices::FixedSense;
using devices::kScsiCheckCondition;
using devices::kScsiGood;
using devices::ScsiCommand;
using devices::ScsiOutcome;
using devices::ScsiTarget;

}  // namespace plat::sim
