/*
 * Keeps a cookie-numbered map of object and name pairs, holding a reference on both while the
 * entry stays. Register adds an entry, Revoke takes it out by cookie, and GetObject and IsRunning
 * search by comparing names. The mutex covers the map, the next cookie and the refusal code;
 * searches take references under it and call IsEqual and Release after letting it go, so such a
 * call may come back into the table without deadlock.
 */
#include "platform/running_object_table.h"

#include <vector>

namespace plat {

RunningObjectTable::~RunningObjectTable() {
  for (auto& [cookie, entry] : entries_) {
    entry.object->Release();
    entry.name->Release();
  }
}

HRESULT RunningObjectTable::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IRunningObjectTable) {
    *object = static_cast<IRunningObjectTable*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG RunningObjectTable::AddRef() { return ++references_; }

ULONG RunningObjectTable::Release() {
  // Never below the machine's own reference.
  ULONG count = references_.load();
  // A failed exchange reloads count, so the limit is tested again on the fresh value. From 3 this
  // stores and returns 2; at 1 nothing is stored and 1 is returned.
  while (count > 1 && !references_.compare_exchange_weak(count, count - 1)) {
  }
  return count > 1 ? count - 1 : count;
}

HRESULT RunningObjectTable::Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) {
  if (cookie == nullptr) return E_INVALIDARG;
  *cookie = 0;
  if (object == nullptr || name == nullptr) return E_INVALIDARG;
  if ((flags & ROTFLAGS_REGISTRATIONKEEPSALIVE) == 0 ||
      (flags & ~(ROTFLAGS_REGISTRATIONKEEPSALIVE | ROTFLAGS_ALLOWANYCLIENT)) != 0)
    return E_INVALIDARG;
  std::vector<IMoniker*> names;
  {
    std::lock_guard guard(mutex_);
    if (FAILED(refusal_)) return refusal_;
    for (const auto& [registered, entry] : entries_) names.push_back(entry.name);
    // Keeps the names alive if another thread revokes their entries before the comparison.
    for (IMoniker* n : names) n->AddRef();
  }
  // Compared outside the lock: a moniker is an object of somebody else's.
  bool already = false;
  for (IMoniker* n : names) {
    already = already || n->IsEqual(name) == S_OK;
    n->Release();
  }
  // A duplicate name is still registered, under its own cookie; the return code tells the caller.
  object->AddRef();
  name->AddRef();
  std::lock_guard guard(mutex_);
  const DWORD given = nextCookie_++;
  // Zero is what a failed call leaves in *cookie, so numbering skips it after wrapping.
  if (nextCookie_ == 0) nextCookie_ = 1;
  entries_.emplace(given, Entry{object, name});
  *cookie = given;
  return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
}

HRESULT RunningObjectTable::Revoke(DWORD cookie) {
  Entry entry{};
  {
    std::lock_guard guard(mutex_);
    auto it = entries_.find(cookie);
    if (it == entries_.end()) return E_INVALIDARG;
    // The table's two references move to this copy and are dropped once the lock is released.
    entry = it->second;
    entries_.erase(it);
  }
  entry.object->Release();
  entry.name->Release();
  return S_OK;
}

HRESULT RunningObjectTable::IsRunning(IMoniker* name) {
  IUnknown* object = nullptr;
  const HRESULT found = GetObject(name, &object);
  if (object != nullptr) object->Release();
  return SUCCEEDED(found) ? S_OK : S_FALSE;
}

HRESULT RunningObjectTable::GetObject(IMoniker* name, IUnknown** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (name == nullptr) return E_INVALIDARG;
  std::vector<Entry> entries;
  {
    std::lock_guard guard(mutex_);
    for (const auto& [cookie, entry] : entries_) {
      entry.object->AddRef();
      entry.name->AddRef();
      entries.push_back(entry);
    }
  }
  for (const Entry& entry : entries) {
    // The first match in cookie order wins and its reference passes to the caller; later entries
    // are released without being compared.
    if (*object == nullptr && entry.name->IsEqual(name) == S_OK) {
      *object = entry.object;
    } else {
      entry.object->Release();
    }
    entry.name->Release();
  }
  return *object != nullptr ? S_OK : MK_E_UNAVAILABLE;
}

void RunningObjectTable::RefuseRegistrations(HRESULT code) {
  std::lock_guard guard(mutex_);
  refusal_ = code;
}

std::size_t RunningObjectTable::Registrations() {
  std::lock_guard guard(mutex_);
  return entries_.size();
}

}  // namespace plat
