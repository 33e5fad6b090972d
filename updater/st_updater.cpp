#include "updater/st_updater.h"

#include <atomic>
#include <new>

// The owned device objects are complete here, where the constructor may
// have to destroy them.
#include "engine/st_recovery_dev.h"
#include "engine/st_usb_msc_dev.h"

namespace {
std::atomic<CStUpdater*> gUpdater{nullptr};
}

CStUpdater::CStUpdater(CStConfigInfo* config, std::string name)
    : CStBase(std::move(name)), config_(config) {
  error_.reset(new (std::nothrow) CStError());
  if (error_ == nullptr) SetStatus(ST_ERR_GENERIC);
  gUpdater.store(this);
}

void CStUpdater::Forget(CStUpdater* updater) {
  CStUpdater* self = updater;
  gUpdater.compare_exchange_strong(self, nullptr);
}

CStUpdater* CStUpdater::GetUpdater() { return gUpdater.load(); }
