// The common base of the player's two faces: in mass-storage mode
// (CStUsbMscDev) and in recovery mode (CStRecoveryDev).
#pragma once

#include <string>

#include "core/st_base.h"

class CStUpdater;

class CStDevice : public CStBase {
 public:
  CStDevice(CStUpdater* updater, std::string name) : CStBase(std::move(name)), updater_(updater) {}
  CStUpdater* GetUpdater() const { return updater_; }

 protected:
  CStUpdater* updater_;  // not owned
};
