// The common base of the player's two faces: in mass-storage mode
// (CStUsbMscDev) and in recovery mode (CStRecoveryDev).
#pragma once

#include <string>

#include "core/st_base.h"

class CStDeviceOwner;

class CStDevice : public CStBase {
 public:
  // The owner (the updater) serves the error record, the listener, the
  // configuration and the command-set variant.
  CStDevice(CStDeviceOwner* updater, std::string name) : CStBase(std::move(name)), updater_(updater) {}
  CStDeviceOwner* GetOwner() const { return updater_; }

 protected:
  CStDeviceOwner* updater_;  // not owned
};
