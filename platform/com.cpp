/*
 * Implements class monikers, the per-thread apartment count and access to the current machine's
 * running object table. Monikers and the table are handed out with a reference that the caller
 * must release. A moniker compares by class identifier, so two created separately for one class
 * are equal.
 */
#include "platform/com.h"

#include <atomic>
#include <new>

#include "platform/machine.h"
#include "platform/running_object_table.h"

namespace plat {

namespace {

class ClassMoniker final : public IMoniker {
 public:
  explicit ClassMoniker(const CLSID& classId) : classId_(classId) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMoniker) {
      *object = static_cast<IMoniker*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because the object may be gone before the return.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT IsEqual(IMoniker* other) override {
    // A null or a different kind of moniker fails the cast and compares as unequal.
    const auto* same = dynamic_cast<const ClassMoniker*>(other);
    return same != nullptr && same->classId_ == classId_ ? S_OK : S_FALSE;
  }

 private:
  ~ClassMoniker() = default;

  CLSID classId_;
  // Starts at 1: the creator's own reference.
  std::atomic<ULONG> references_{1};
};

// How often the thread has entered its apartment.
thread_local int apartmentEntries = 0;

}  // namespace

HRESULT OleInitialize(LPVOID reserved) {
  if (reserved != nullptr) return E_INVALIDARG;
  return apartmentEntries++ == 0 ? S_OK : S_FALSE;
}

HRESULT CreateClassMoniker(REFCLSID classId, IMoniker** moniker) {
  if (moniker == nullptr) return E_INVALIDARG;
  *moniker = new (std::nothrow) ClassMoniker(classId);
  return *moniker != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table) {
  if (table == nullptr) return E_INVALIDARG;
  *table = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  RunningObjectTable& machineTable = CurrentHost().ObjectTable();
  machineTable.AddRef();
  *table = &machineTable;
  return S_OK;
}

}  // namespace plat
