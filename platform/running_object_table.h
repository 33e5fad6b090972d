// The running object table of one machine (com.h): which objects are
// registered under which names. A machine owns its table; ending the
// machine ends every registration still made, as the end of a Windows
// session does. Safe to use from several threads; objects are called
// outside the table's lock.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "platform/com.h"

namespace plat {

class RunningObjectTable final : public IRunningObjectTable {
 public:
  RunningObjectTable() = default;
  // Releases what is still registered.
  ~RunningObjectTable();
  RunningObjectTable(const RunningObjectTable&) = delete;
  RunningObjectTable& operator=(const RunningObjectTable&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  // The table lives as long as its machine: the count is kept, but the last
  // Release does not delete it.
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) override;
  HRESULT Revoke(DWORD cookie) override;
  HRESULT IsRunning(IMoniker* name) override;
  HRESULT GetObject(IMoniker* name, IUnknown** object) override;

  // From now on every registration fails with code (S_OK: they succeed
  // again), as a table that has run out of room does: lets the simulated
  // machine show what a failed registration leaves behind.
  void RefuseRegistrations(HRESULT code);
  // Registrations made now.
  std::size_t Registrations();

 private:
  struct Entry {
    IUnknown* object;
    IMoniker* name;
  };

  std::atomic<ULONG> references_{1};
  std::mutex mutex_;
  std::map<DWORD, Entry> entries_;
  DWORD nextCookie_ = 0x100;
  HRESULT refusal_ = S_OK;
};

}  // namespace plat
