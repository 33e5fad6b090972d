// A disk of the simulated machine is a disk of the shared device code
// (platform/devices/disk.h) whose target is emulated.
#pragma once

#include "platform/devices/disk.h"
#include "platform/sim/scsi_target.h"

namespace plat::sim {

using DiskIdentity = devices::DiskIdentity;
using SimDisk = devices::Disk;

}  // namespace plat::sim
