// The shell's AutoPlay question. Before the shell starts AutoPlay for a
// volume that has appeared, it reads the class identifiers listed as value
// names (lower case, without braces) under the machine-wide key
// kCancelAutoplayClassesKey, looks up the object registered in the running
// object table (com.h) under a class moniker of each, and asks it through
// IQueryCancelAutoPlay: S_FALSE from any of them cancels AutoPlay.
#pragma once

#include "platform/com.h"

namespace plat {

// {DDEFE873-6997-4E68-BE26-39B633ADBE12}
inline constexpr IID IID_IQueryCancelAutoPlay = {
    0xDDEFE873, 0x6997, 0x4E68, {0xBE, 0x26, 0x39, 0xB6, 0x33, 0xAD, 0xBE, 0x12}};

// The kind of content the shell found on the volume: nothing it knows.
inline constexpr DWORD ARCONTENT_UNKNOWNCONTENT = 0x00000040;

// Under HKEY_LOCAL_MACHINE; the classes are values of its subkey "CLSID".
inline constexpr const wchar_t* kCancelAutoplayKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\CancelAutoplay";

class IQueryCancelAutoPlay : public IUnknown {
 public:
  // path: the volume's root ("E:\"); label: its label; serialNumber: the
  // volume's serial number. S_OK lets AutoPlay start, S_FALSE cancels it.
  virtual HRESULT AllowAutoPlay(LPCWSTR path, DWORD contentType, LPCWSTR label,
                                DWORD serialNumber) = 0;

 protected:
  ~IQueryCancelAutoPlay() = default;
};

}  // namespace plat
