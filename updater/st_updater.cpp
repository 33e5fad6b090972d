#include "updater/st_updater.h"

#include <atomic>
#include <new>

namespace {
std::atomic<CStUpdater*> gUpdater{nullptr};
}

CStUpdater::CStUpdater(CStConfigInfo* config, std::string name)
    : CStBase(std::move(name)), config_(config) {
  error_ = new (std::nothrow) CStError();
  if (error_ == nullptr) SetStatus(ST_ERR_GENERIC);
  gUpdater.store(this);
}

void CStUpdater::Forget(CStUpdater* updater) {
  CStUpdater* self = updater;
  gUpdater.compare_exchange_strong(self, nullptr);
}

CStUpdater* CStUpdater::GetUpdater() { return gUpdater.load(); }
