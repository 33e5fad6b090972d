// AutoPlay suppression. While the utility runs, the player's volume comes and
// goes (locked, erased, formatted, ejected, and back after the chip's reset),
// and the shell would greet each new volume with its AutoPlay prompt. The
// shell asks every object listed under its CancelAutoplay key and
// registered in the running object table before it starts AutoPlay
// (platform/autoplay.h); ours refuses, for every volume and every kind of
// content, as long as it is registered.
//
// The main dialog registers the canceller when it opens (on systems where
// SupportsAutoplayCancel holds) and revokes it when it is closed with OK;
// closed otherwise, the registration ends with the process. Nothing here is
// reported to the user: a cookie of 0 means that nothing is registered.
#pragma once

#include <atomic>

#include "platform/autoplay.h"
#include "platform/com.h"
#include "platform/win_types.h"

// {9F1661C7-6407-4375-8C28-8FD2C21E3EBC}
inline constexpr plat::CLSID CLSID_QueryCancelAutoplay = {
    0x9F1661C7, 0x6407, 0x4375, {0x8C, 0x28, 0x8F, 0xD2, 0xC2, 0x1E, 0x3E, 0xBC}};
// The same, as the name of the value that lists it for the shell.
inline constexpr const wchar_t* kQueryCancelAutoplayValueName = L"9f1661c7-6407-4375-8c28-8fd2c21e3ebc";

class CQueryCancelAutoplay final : public plat::IQueryCancelAutoPlay {
 public:
  // The count starts at 1, the creator's reference.
  CQueryCancelAutoplay();

  // IUnknown and IQueryCancelAutoPlay; anything else: E_NOINTERFACE and null.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override;
  plat::ULONG AddRef() override;
  // Deletes the object when the count reaches 0.
  plat::ULONG Release() override;
  // S_FALSE, always: AutoPlay is cancelled.
  plat::HRESULT AllowAutoPlay(plat::LPCWSTR path, plat::DWORD contentType, plat::LPCWSTR label,
                              plat::DWORD serialNumber) override;

  // How many exist now: the registration's object must live exactly as
  // long as the registration.
  static int Alive();

 private:
  ~CQueryCancelAutoplay();

  std::atomic<plat::ULONG> references_{1};
};

// Lists the class for the shell (machine-wide; failures there are not acted
// on), and registers a new canceller in the running object table under its
// class moniker, kept alive by the table. The cookie is 0 when the
// registration failed. Answers the result of the registration, or the
// failure of the moniker or the table.
plat::HRESULT RegisterAutoplayCanceller(plat::DWORD* cookie);
// Ends the registration of the cookie. Always answers 0.
plat::HRESULT RevokeAutoplayCanceller(plat::DWORD cookie);

// Whether the system offers the mechanism: Windows NT from Windows 2000 after
// its first release (build 2195) on. The version comes from the extended
// version record, or the plain one where the extended one is refused.
bool SupportsAutoplayCancel();
