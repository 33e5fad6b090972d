// What the Windows host machine answers where the Linux one has answers of
// its own (host_answers_linux_test.cpp): the system's own drive letters,
// version, services and errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/host_machine.h"
#include "platform/last_error.h"
#include "platform/os/os_host.h"
#include "platform/services.h"
#include "platform/storage.h"
#include "platform/text.h"
#include "platform/version.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using namespace plat;

// The letters are the system's own, its system drive a fixed one among
// them; that it is never opened, HostDevices.NoDeviceOfTheHostIsEverOpened
// shows on both hosts.
TEST(HostDevices, TheDriveLettersAreTheSystemsOwn) {
  EXPECT_NE(GetLogicalDrives() & (1u << ('C' - 'A')), 0u);
  EXPECT_EQ(GetDriveTypeW(L"C:\\"), DRIVE_FIXED);
}

// Windows tells a missing folder on the way (ERROR_PATH_NOT_FOUND) from a
// missing file in a folder that is there.
TEST(HostFiles, AFileInAMissingFolderIsAMissingPath) {
  TempDir dir;
  const std::string missing = dir.Path().string() + "\\nofolder\\x";
  EXPECT_EQ(CreateFileW(Utf8ToWide(missing).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(OpenStdioFile(missing, "r"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(OpenStdioFile(dir.Path().string() + "\\x.log", "r"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Without an override the version is the system's own; an override that
// does not parse leaves it so.
TEST(VersionQuery, HostDefaultIsTheSystemsOwn) {
  os::SystemVersion system;
  ASSERT_TRUE(os::QuerySystemVersion(&system));
  test_host::UnsetVariable("KIVO_WINDOWS_VERSION");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, system.major);
  EXPECT_EQ(info.dwMinorVersion, system.minor);
  EXPECT_GE(info.dwMajorVersion, 5u);  // an NT system
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  test_host::SetVariable("KIVO_WINDOWS_VERSION", "6.0");
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  test_host::SetVariable("KIVO_WINDOWS_VERSION", "nonsense");
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, system.major);
  test_host::UnsetVariable("KIVO_WINDOWS_VERSION");
}

// The service control manager answers: the player maker's services are not
// installed here, and an empty name is no service name at all.
TEST(ServiceStop, TheSystemAnswersForItsServices) {
  for (const char* name : {"KivoService", "Kivo Service"}) EXPECT_EQ(StopService(name), ERROR_SERVICE_DOES_NOT_EXIST) << name;
  EXPECT_EQ(StopService(""), ERROR_INVALID_NAME);
}

}  // namespace
