// The shell of the simulated machine, as far as AutoPlay goes: when a volume
// appears it asks the objects that want to cancel AutoPlay (autoplay.h):
// for every class listed under the machine-wide CancelAutoplay key, the
// object registered in the running object table under that class's moniker.
// It starts nothing; it records, for every volume, whether AutoPlay would
// have started, so that tests can read what a user would have seen.
//
// The shell's key exists from the start, as on an installed Windows; its
// subkey "CLSID" only once someone lists a class there.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/registry_hive.h"
#include "platform/running_object_table.h"

namespace plat::sim {

struct AutoplayDecision {
  std::wstring path;   // the volume's root, "E:\"
  std::wstring label;  // empty when the volume has none or cannot be read
  // Whether AutoPlay would have started: no canceller answered S_FALSE.
  bool started = true;
  // Listed classes whose object was found and asked.
  int cancellersAsked = 0;
};

class SimulatedShell {
 public:
  SimulatedShell(RegistryHive& machineHive, RunningObjectTable& objects);

  // A volume has appeared (called by the machine, on whatever thread added
  // the disk).
  void VolumeArrived(const std::wstring& root, const std::wstring& label);

  // What the shell decided, volume by volume, oldest first.
  std::vector<AutoplayDecision> Decisions();
  void ClearDecisions();

  // "9f1661c7-6407-4375-8c28-8fd2c21e3ebc" (braces allowed) → GUID; false
  // for anything else.
  static bool ParseClassId(const std::wstring& text, GUID* id);

 private:
  RegistryHive& machineHive_;
  RunningObjectTable& objects_;
  std::mutex mutex_;
  std::vector<AutoplayDecision> decisions_;
};

}  // namespace plat::sim
