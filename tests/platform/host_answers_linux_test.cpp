// What the Linux host machine answers where the Windows one has answers of
// its own (host_answers_windows_test.cpp): a system with no drive letters,
// services or version of its own, which the program sees as Windows XP.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/host_machine.h"
#include "platform/last_error.h"
#include "platform/services.h"
#include "platform/storage.h"
#include "platform/text.h"
#include "platform/version.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using namespace plat;

// No device of the host is offered: no drive letters, no disk interfaces,
// no USB devices, no labels (the players come through linux/).
TEST(HostDevices, TheLinuxHostOffersNoDriveOfItsOwn) {
  EXPECT_EQ(GetLogicalDrives(), 0u);
  EXPECT_EQ(GetDriveTypeW(L"C:\\"), DRIVE_NO_ROOT_DIR);
  for (const DWORD flags : {DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, DIGCF_PRESENT}) {
    const GUID& guid = (flags & DIGCF_DEVICEINTERFACE) != 0 ? GUID_DEVINTERFACE_DISK : GUID_DEVCLASS_USB;
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    EXPECT_FALSE((flags & DIGCF_DEVICEINTERFACE) != 0 ? SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data)
                                                      : SetupDiEnumDeviceInfo(set, 0, &device));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    SetupDiDestroyDeviceInfoList(set);
  }
  char label[16];
  EXPECT_FALSE(GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
}

// A file in a folder that is not there is a file that is not there: the
// POSIX system tells no missing folder from a missing file (ENOENT).
TEST(HostFiles, AFileInAMissingFolderIsNotFound) {
  TempDir dir;
  const std::string missing = dir.Path().string() + "\\nofolder\\x";
  EXPECT_EQ(CreateFileW(Utf8ToWide(missing).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenStdioFile(missing, "r"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(VersionQuery, HostDefaultIsWindowsXp) {
  test_host::UnsetVariable("KIVO_WINDOWS_VERSION");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  test_host::SetVariable("KIVO_WINDOWS_VERSION", "6.0");
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  test_host::SetVariable("KIVO_WINDOWS_VERSION", "nonsense");
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  test_host::UnsetVariable("KIVO_WINDOWS_VERSION");
}

TEST(ServiceStop, TheLinuxHostHasNoServicesOfThePlayersMaker) {
  for (const char* name : {"KivoService", "Kivo Service", ""}) EXPECT_EQ(StopService(name), ERROR_SERVICE_DOES_NOT_EXIST) << name;
}

}  // namespace
