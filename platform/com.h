// The COM calls the program makes: reference-counted objects (IUnknown),
// class monikers, and the machine's running object table, through which the
// shell finds the objects that want to be asked before it starts AutoPlay
// (autoplay.h).
//
// The running object table belongs to the machine (machine.h): the host
// machine's stays empty of askers, since no shell on Linux consults it; the
// simulated machine's is read by its shell (sim/simulated_shell.h).
// Objects are called directly on the caller's thread: there is no
// marshalling between apartments, so every object that is registered must
// be callable from any thread.
#pragma once

#include "platform/storage.h"
#include "platform/win_types.h"

namespace plat {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// The running object table: a name registered a second time (the
// registration is still made), and a name nobody has registered.
inline constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;
inline constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3u);

constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }
constexpr bool FAILED(HRESULT result) { return result < 0; }

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMoniker = {
    0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IRunningObjectTable = {
    0x00000010, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// An object is deleted only by its own Release, never through an interface
// pointer, hence the protected destructors.
class IUnknown {
 public:
  // For an interface the object has: stores it, adds a reference, S_OK.
  // Otherwise stores null and answers E_NOINTERFACE.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  // Both answer the new count.
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// The name of an object. Only class monikers exist here.
class IMoniker : public IUnknown {
 public:
  // S_OK when other names the same object, S_FALSE otherwise.
  virtual HRESULT IsEqual(IMoniker* other) = 0;

 protected:
  ~IMoniker() = default;
};

inline constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
inline constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 0x2;

class IRunningObjectTable : public IUnknown {
 public:
  // Registers object under name and answers a cookie that is never 0 (S_OK,
  // or MK_S_MONIKERALREADYREGISTERED when the name was registered already).
  // The table holds a reference to the object and to the name until Revoke.
  // Only strong registrations (ROTFLAGS_REGISTRATIONKEEPSALIVE) are offered:
  // nothing here could tell when the last reference outside the table went.
  // Any failure (E_INVALIDARG for a null argument or other flags) sets the
  // cookie to 0.
  virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
  // Ends a registration and releases the table's references (E_INVALIDARG
  // for a cookie that is not registered).
  virtual HRESULT Revoke(DWORD cookie) = 0;
  // S_OK when something is registered under name, S_FALSE otherwise.
  virtual HRESULT IsRunning(IMoniker* name) = 0;
  // The object registered under name, with a reference added, or null and
  // MK_E_UNAVAILABLE.
  virtual HRESULT GetObject(IMoniker* name, IUnknown** object) = 0;

 protected:
  ~IRunningObjectTable() = default;
};

// Makes the calling thread a single-threaded apartment: S_OK the first
// time, S_FALSE when it is one already; E_INVALIDARG unless reserved is
// null. The program never leaves the apartment, so there is no
// OleUninitialize.
HRESULT OleInitialize(LPVOID reserved);

// A moniker that names a class; the caller owns the reference.
HRESULT CreateClassMoniker(REFCLSID classId, IMoniker** moniker);

// The current machine's running object table, with a reference added
// (reserved must be 0).
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);

}  // namespace plat
