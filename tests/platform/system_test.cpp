/*
 * Checks the version query, language ids, administrator right, named mutexes and service stops.
 * Most tests build a SimulatedMachine, install it with a ScopedMachine for the length of the test,
 * and then call the plain platform functions, whose answers must follow what was set on the
 * machine, even when it was set after installing. The parsing helpers of HostMachine are static
 * and are called directly, with no machine installed.
 */
#include <gtest/gtest.h>


#include <cmath>

#include "platform/handle.h"
#include "platform/host_machine.h"
#include "platform/last_error.h"
#include "platform/services.h"
#include "platform/sim/simulated_machine.h"
#include "platform/sync.h"
#include "platform/version.h"
#include "support/test_host.h"

namespace {

using namespace plat;

TEST(VersionQuery, NeedsTheWindowsRecordSize) {
  sim::SimulatedMachine machine;
  ScopedMachine installed(machine);
  OSVERSIONINFOEXW info{};
  EXPECT_FALSE(GetVersionExW(&info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  info.dwOSVersionInfoSize = 280;
  EXPECT_FALSE(GetVersionExW(&info));
  info.dwOSVersionInfoSize = 284;
  // 284 is the record's size on Windows: five DWORDs (20), 128 two-byte characters (256), three
  // WORDs (6) and two BYTEs (2). It is written as a number because wchar_t has four bytes on
  // Linux.
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.wServicePackMajor, 3);
  EXPECT_EQ(info.wProductType, 1);
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  machine.SetVersion(4, 90);
  // The size field is not set again, so the first successful call must have left it at 284.
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwMinorVersion, 90u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
}

// An override of the version is "major.minor", each a number a DWORD holds.
TEST(VersionQuery, TheOverrideIsMajorDotMinor) {
  DWORD major = 0, minor = 0;
  EXPECT_TRUE(HostMachine::ParseVersion("4.10", &major, &minor));
  EXPECT_EQ(major, 4u);
  EXPECT_EQ(minor, 10u);
  // 999999 would fit in 32 bits and is refused all the same: the parser's bound is tighter than
  // its type.
  for (const char* bad : {"", "5", "5.", ".1", "5.1.2", "a.b", "999999.1"})
    EXPECT_FALSE(HostMachine::ParseVersion(bad, &major, &minor)) << bad;
}

TEST(SystemLanguage, LocalesMapToWindowsLanguageIds) {
  struct Case {
    const char* locale;
    LANGID id;
  };
  // "dex_XX" starts with "de" but must not be taken for German; like "C", "POSIX" and the empty
  // locale it falls back to 0x0409. The encoding after the dot and the modifier after the @ play
  // no part.
  const Case cases[] = {
      {"de_DE.UTF-8", 0x0407}, {"de", 0x0407},         {"zh_TW.UTF-8", 0x0404}, {"zh_HK", 0x0C04},
      {"zh_CN.UTF-8", 0x0804}, {"pt_BR.UTF-8", 0x0416}, {"el_GR", 0x0408},      {"ko_KR.eucKR", 0x0412},
      {"nb_NO.UTF-8", 0x0414}, {"C", 0x0409},           {"POSIX", 0x0409},      {"", 0x0409},
      {"dex_XX", 0x0409},      {"sv_SE@euro", 0x041D},
  };
  for (const Case& c : cases) EXPECT_EQ(HostMachine::LangIdFromLocale(c.locale), c.id) << c.locale;
  sim::SimulatedMachine machine;
  machine.SetSystemLanguage(0x0C04);
  ScopedMachine installed(machine);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0C04);
}

TEST(AdministratorRight, FollowsTheMachine) {
  sim::SimulatedMachine machine;
  ScopedMachine installed(machine);
  EXPECT_TRUE(UserIsAdministrator());
  machine.SetAdministrator(false);
  EXPECT_FALSE(UserIsAdministrator());
}

TEST(NamedMutex, ASecondClaimInTheSimulationReportsAlreadyExists) {
  sim::SimulatedMachine machine;
  ScopedMachine installed(machine);
  const wchar_t* name = L"StUpdaterApp.exeOrvex   Kivo            ";
  HANDLE first = CreateMutexW(nullptr, FALSE, name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexW(nullptr, FALSE, name);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(second);
  CloseHandle(first);
  // The name is free again once both handles are closed. A successful creation must also clear the
  // last error, or the second claim's ERROR_ALREADY_EXISTS would still be seen here.
  HANDLE third = CreateMutexW(nullptr, FALSE, name);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(third);
}

TEST(ServiceStop, TheSimulationAnswersForItsServicesAndRecordsEveryName) {
  sim::SimulatedMachine machine;
  ScopedMachine installed(machine);
  machine.AddService("KivoService", ERROR_SUCCESS);
  machine.AddService("Busy", ERROR_ACCESS_DENIED);
  struct Case {
    const char* name;
    DWORD answer;
  };
  const Case cases[] = {
      {"KivoService", ERROR_SUCCESS},
      {"kivoservice", ERROR_SUCCESS},  // service names do not go by case
      {"Kivo Service", ERROR_SERVICE_DOES_NOT_EXIST},
      {"Busy", ERROR_ACCESS_DENIED},
  };
  std::vector<std::string> asked;
  for (const Case& c : cases) {
    EXPECT_EQ(StopService(c.name), c.answer) << c.name;
    asked.push_back(c.name);
  }
  // Names are recorded in the caller's own spelling and order, the unknown and the refused ones
  // included.
  EXPECT_EQ(machine.ServiceStopsAsked(), asked);
}

}  // namespace
