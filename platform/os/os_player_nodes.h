// How the real machine names a connected player to its user: the device
// nodes a --player argument and --list's lines use, its USB port, and where
// its file systems are mounted. Standard C++ types only; one implementation
// per system (os/posix/: sysfs and /dev, the Linux device backend's view;
// os/windows/: none yet).
#pragma once

#include <string>
#include <vector>

namespace plat::os {

// A player as the survey of the real machine saw it.
struct PlayerSighting {
  bool lookAlike = false;   // a disk that only looks like a player
  bool recovery = false;    // in recovery mode
  int recoveryIndex = -1;   // its number among the recovery-mode devices
  wchar_t driveLetter = 0;  // its drive letter; 0: none
  std::string serial;       // its serial number; empty: unknown
};

struct PlayerNodeNames {
  std::string device;   // "/dev/sda", "/dev/bus/usb/001/004"; empty: none to name it by
  std::string generic;  // "/dev/sg1"
  std::string usb;      // its USB port, bus-port ("1-2", "2-1.4"); empty: unknown
  std::vector<std::string> mounts;  // where its file systems are mounted
};

// The names of the player seen; all empty when it cannot be told apart
// (or the system has no names for it).
PlayerNodeNames HostPlayerNodes(const PlayerSighting& player);

}  // namespace plat::os
