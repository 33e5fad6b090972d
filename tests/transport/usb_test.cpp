// Ejecting the player: only its USB device is removed, a veto is a failure,
// and nothing happens without a player.
#include "transport/usb.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/last_error.h"
#include "platform/storage.h"
#include "platform/text.h"
#include "support/world.h"

namespace {

// Bit 0 of the drive mask is A:, so L'E' shifts by 4 and tests bit 4. The letter must be a
// capital, since the shift is its distance from L'A'.
bool HasLetter(wchar_t letter) { return (plat::GetLogicalDrives() >> (letter - L'A')) & 1u; }

}  // namespace

TEST(Eject, RemovesThePlayerAndNothingElse) {
  // Two spellings that differ only in case must both find the player. Each pass builds a fresh
  // World, because ejecting unplugs the player of the last one.
  for (const char* vendor : {"Orvex", "ORVEX"}) {
    SCOPED_TRACE(vendor);
    emu::PlayerState state;
    state.vendor = vendor;
    World world(state);
    CUsb usb;
    std::string path;
    ASSERT_EQ(usb.FindPlayerInterfacePath(path), 0u);
    EXPECT_EQ(path, plat::WideToUtf8(world.plugged->Disk()->InterfacePath()));
    EXPECT_EQ(usb.EjectPlayer(), 0u);
    EXPECT_FALSE(world.plugged->Plugged());
    EXPECT_FALSE(HasLetter(L'E'));
    // The stick, the look-alike stick and the fixed disk stay.
    EXPECT_TRUE(HasLetter(L'C') && HasLetter(L'D') && HasLetter(L'F'));
    EXPECT_TRUE(world.OthersUntouched());
  }
}

TEST(Eject, AVetoOrNoPlayerIsAFailureThatTouchesNothing) {
  emu::PlayerState state;
  state.faults.ejectVeto = true;
  World vetoed(state);
  // EjectPlayer searches for the player itself, so a new CUsb needs no earlier
  // FindPlayerInterfacePath. It reports failure as a plain 1, while the search returns a system
  // error code.
  EXPECT_EQ(CUsb().EjectPlayer(), 1u);
  EXPECT_TRUE(vetoed.plugged->Plugged());
  EXPECT_TRUE(HasLetter(L'D') && HasLetter(L'F'));

  World empty({}, true, L'E', false);
  CUsb usb;
  // Filled beforehand so that the check below proves a failed search clears the caller's old text.
  std::string path = "stale";
  EXPECT_EQ(usb.FindPlayerInterfacePath(path), plat::ERROR_NOT_FOUND);
  EXPECT_EQ(path, "");
  EXPECT_EQ(usb.EjectPlayer(), 1u);
  EXPECT_TRUE(HasLetter(L'C') && HasLetter(L'D') && HasLetter(L'F'));
}

TEST(Eject, TheDeviceTreeAnswersAsTheSetupCallsDescribe) {
  World world;
  plat::HDEVINFO list = plat::SetupDiGetClassDevsW(&plat::GUID_DEVCLASS_USB, nullptr, nullptr, plat::DIGCF_PRESENT);
  ASSERT_NE(list, plat::INVALID_HANDLE_VALUE);
  std::vector<std::string> ids;
  for (plat::DWORD i = 0;; ++i) {
    plat::SP_DEVINFO_DATA device{};
    // The setup calls recognise the structure by cbSize, so it is set on each new one before the
    // call.
    device.cbSize = sizeof device;
    if (!plat::SetupDiEnumDeviceInfo(list, i, &device)) break;
    plat::ULONG length = 0;
    ASSERT_EQ(plat::CM_Get_Device_ID_Size(&length, device.DevInst, 0), plat::CR_SUCCESS);
    std::string id(length, '\0');
    // The reported length leaves out the closing null, and a buffer of exactly that length is
    // enough: for an id of 20 characters, 19 is refused and 20 succeeds.
    EXPECT_EQ(plat::CM_Get_Device_IDA(device.DevInst, id.data(), length - 1, 0), plat::CR_BUFFER_SMALL);
    ASSERT_EQ(plat::CM_Get_Device_IDA(device.DevInst, id.data(), length, 0), plat::CR_SUCCESS);
    ids.push_back(id);
    plat::DWORD size = 0;
    // With no buffer the call can only report the size it needs, so failing is the expected answer
    // here.
    EXPECT_FALSE(plat::SetupDiGetDeviceRegistryPropertyA(list, &device, plat::SPDRP_HARDWAREID, nullptr, nullptr, 0, &size));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(size, 2u);
  }
  plat::SetupDiDestroyDeviceInfoList(list);
  // The controller, its hub, and the three USB disks (player and two sticks).
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[0].rfind("PCI\\", 0), 0u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), world.plugged->Disk()->UsbInstanceId()), ids.end());

  // Removing the hub takes every USB disk with it: the fixed disk alone stays.
  plat::HDEVINFO again = plat::SetupDiGetClassDevsW(&plat::GUID_DEVCLASS_USB, nullptr, nullptr, plat::DIGCF_PRESENT);
  plat::SP_DEVINFO_DATA hub{};
  hub.cbSize = sizeof hub;
  // Index 1 is the hub because the controller comes first, at index 0.
  ASSERT_TRUE(plat::SetupDiEnumDeviceInfo(again, 1, &hub));
  EXPECT_EQ(plat::CM_Query_And_Remove_SubTreeW(hub.DevInst, nullptr, nullptr, 0, 0), plat::CR_SUCCESS);
  plat::SetupDiDestroyDeviceInfoList(again);
  EXPECT_EQ(plat::GetLogicalDrives(), (1u << 0) | (1u << 2));  // A: and C:
}
