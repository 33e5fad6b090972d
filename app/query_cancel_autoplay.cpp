/*
 * Puts a COM object that refuses AutoPlay into the running object table and takes it out again by
 * cookie. Registration first lists the class in the registry, then binds a new object to its class
 * moniker; the table's reference then keeps the object alive. A separate version check tells the
 * caller whether registering is worthwhile.
 */
#include "app/query_cancel_autoplay.h"

#include <new>

#include "platform/registry.h"
#include "platform/version.h"

using namespace plat;

namespace {
std::atomic<int> gAlive{0};
}  // namespace

CQueryCancelAutoplay::CQueryCancelAutoplay() { ++gAlive; }

CQueryCancelAutoplay::~CQueryCancelAutoplay() { --gAlive; }

int CQueryCancelAutoplay::Alive() { return gAlive.load(); }

HRESULT CQueryCancelAutoplay::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IQueryCancelAutoPlay) {
    *object = static_cast<IQueryCancelAutoPlay*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CQueryCancelAutoplay::AddRef() { return ++references_; }

// The count is copied to a local because the object may no longer exist when it is returned.
ULONG CQueryCancelAutoplay::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT CQueryCancelAutoplay::AllowAutoPlay(LPCWSTR, DWORD, LPCWSTR, DWORD) { return S_FALSE; }

HRESULT RegisterAutoplayCanceller(DWORD* cookie) {
  // The cookie is cleared before the first step that can fail, so the early returns below leave it
  // at 0.
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  OleInitialize(nullptr);

  // The shell asks only the classes listed under its key. The value stays
  // when the registration ends; without the right to write there (or
  // without the key) the registration goes on, and the shell will not ask.
  HKEY handlers = nullptr;
  if (RegOpenKeyW(HKEY_LOCAL_MACHINE, kCancelAutoplayKey, &handlers) == ERROR_SUCCESS) {
    wchar_t noClass[] = L"";
    HKEY classes = nullptr;
    if (RegCreateKeyExW(handlers, L"CLSID", 0, noClass, 0, KEY_ALL_ACCESS, nullptr, &classes, nullptr) ==
        ERROR_SUCCESS) {
      // The value's name alone lists the class; it carries no data.
      RegSetValueExW(classes, kQueryCancelAutoplayValueName, 0, REG_SZ, nullptr, 0);
      RegCloseKey(classes);
    }
    RegCloseKey(handlers);
  }

  IMoniker* moniker = nullptr;
  HRESULT result = CreateClassMoniker(CLSID_QueryCancelAutoplay, &moniker);
  if (FAILED(result)) return result;
  IRunningObjectTable* table = nullptr;
  result = GetRunningObjectTable(0, &table);
  if (FAILED(result)) {
    moniker->Release();
    return result;
  }
  auto* canceller = new (std::nothrow) CQueryCancelAutoplay;
  if (canceller == nullptr) {
    result = E_OUTOFMEMORY;
  } else {
    void* unknown = nullptr;
    // The new object starts with one reference and this adds a second. Both are released below, so
    // a successful registration leaves just the table's own, and a failed one deletes the object.
    result = canceller->QueryInterface(IID_IUnknown, &unknown);
    if (SUCCEEDED(result)) {
      result = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, static_cast<IUnknown*>(unknown), moniker,
                               cookie);
      if (FAILED(result)) *cookie = 0;
      static_cast<IUnknown*>(unknown)->Release();
    }
    // From here on only the table holds it alive (or nobody, and it is gone).
    canceller->Release();
  }
  table->Release();
  moniker->Release();
  return result;
}

HRESULT RevokeAutoplayCanceller(DWORD cookie) {
  IRunningObjectTable* table = nullptr;
  if (SUCCEEDED(GetRunningObjectTable(0, &table))) {
    // Revoking drops the table's reference, which deletes the object if nobody else holds one.
    table->Revoke(cookie);
    table->Release();
  }
  return 0;
}

bool SupportsAutoplayCancel() {
  OSVERSIONINFOEXA info{};
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
  if (!GetVersionExA(&info)) {
    info = OSVERSIONINFOEXA{};
    // The smaller size asks for the plain record. Its fields open the extended one too, so the
    // checks below read either.
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(&info)) return false;
  }
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return false;
  if (info.dwMajorVersion > 5) return true;
  if (info.dwMajorVersion < 5) return false;
  // Reached only for major version 5: 5.0 build 2195 is refused, 5.0 build 2196 and 5.1 with any
  // build are accepted.
  return info.dwMinorVersion > 0 || (info.dwBuildNumber & 0xFFFF) > 2195;
}
