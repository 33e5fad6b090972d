// The host machine's services on Windows, tried for real (under Wine): the
// registry of the user, named mutexes, the version, the rights, the service
// control manager, text, and the threads and events of sync.h. No simulated
// machine is installed: every call reaches the system.
#include <gtest/gtest.h>

#include <process.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/host_machine.h"
#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/version.h"

namespace {

using namespace plat;

// What the system's own reg.exe says of a key: an outside view of what the
// program stored.
std::string RegQuery(const std::wstring& key) {
  const std::string out = "kivo-reg-query-" + std::to_string(_getpid()) + ".txt";
  const std::string command = "reg query \"HKCU\\" + WideToUtf8(key) + "\" > " + out + " 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream file(out, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  file.close();
  std::remove(out.c_str());
  return text.str();
}

// A key of the user's hive of this run alone, with its subkey "Kivo", gone
// again after the test whatever it left there.
class UserKey : public ::testing::Test {
 protected:
  void TearDown() override {
    RegistryHive& hive = CurrentHost().UserHive();
    for (const std::wstring& path : {sub, base}) {
      for (const std::wstring& value : hive.ValueNames(path)) hive.DeleteValue(path, value);
      hive.DeleteKey(path);
    }
    EXPECT_EQ(hive.OpenKey(base), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  }
  const std::wstring base = L"Software\\kivotumbra-reset-test-" + std::to_wstring(_getpid());
  const std::wstring sub = base + L"\\Kivo";
};

TEST_F(UserKey, ValuesGoIntoTheSystemsRegistryAndComeBack) {
  static_assert(sizeof(wchar_t) == 2, "the registry's text is UTF-16");
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  const DWORD oem = 0x2A;
  EXPECT_EQ(RegSetValueExW(key, L"KIVOTUMBRAOEMID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&oem), sizeof oem),
            static_cast<LONG>(ERROR_SUCCESS));
  const std::wstring label = L"Grüße, Жук 1";
  EXPECT_EQ(RegSetValueExW(key, L"Label", 0, REG_SZ, reinterpret_cast<const BYTE*>(label.c_str()),
                           static_cast<DWORD>((label.size() + 1) * sizeof(wchar_t))),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(RegSetValueExW(key, L"Plain", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"kivo"), 5 * sizeof(wchar_t)),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_SUCCESS));

  // Read back through a new key, with names in another case.
  ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, (base + L"/KIVO").c_str(), &key), static_cast<LONG>(ERROR_SUCCESS));
  DWORD type = 0;
  DWORD read = 0;
  DWORD size = sizeof read;
  EXPECT_EQ(RegQueryValueExW(key, L"kivotumbraoemid", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(read, oem);
  wchar_t text[64] = {};
  size = 4;
  EXPECT_EQ(RegQueryValueExW(key, L"Label", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(size, (label.size() + 1) * sizeof(wchar_t));
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(key, L"Label", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::wstring(text), label);
  char narrow[64] = {};
  size = sizeof narrow;
  EXPECT_EQ(RegQueryValueExA(key, "Label", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(narrow), WideToUtf8(label));
  size = sizeof read;
  EXPECT_EQ(RegQueryValueExW(key, L"Missing", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_SUCCESS));

  // The system's own tool sees the same values.
  const std::string seen = RegQuery(sub);
  EXPECT_NE(seen.find("KIVOTUMBRAOEMID"), std::string::npos) << seen;
  EXPECT_NE(seen.find("0x2a"), std::string::npos) << seen;
  EXPECT_NE(seen.find("REG_SZ"), std::string::npos) << seen;
  EXPECT_NE(seen.find("kivo"), std::string::npos) << seen;

  // The subkeys of a key, and the end of the list.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, WideToUtf8(base).c_str(), 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_SUCCESS));
  char name[32] = {};
  DWORD nameSize = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(std::string(name), "Kivo");
  nameSize = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            static_cast<LONG>(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_SUCCESS));
}

TEST_F(UserKey, TheHiveKeepsTheRulesOfEveryHive) {
  RegistryHive& hive = CurrentHost().UserHive();
  EXPECT_EQ(hive.OpenKey(sub), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  const BYTE one[] = {1, 2, 3};
  EXPECT_EQ(hive.SetValue(sub, L"Blob", REG_BINARY, one, sizeof one), static_cast<LONG>(ERROR_BADKEY));
  bool created = false;
  EXPECT_EQ(hive.CreateKey(sub + L"\\", &created), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_TRUE(created);
  EXPECT_EQ(hive.CreateKey(sub, &created), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_FALSE(created);
  EXPECT_EQ(hive.SetValue(sub, L"Blob", REG_BINARY, one, sizeof one), static_cast<LONG>(ERROR_SUCCESS));
  RegistryValue value;
  EXPECT_EQ(hive.QueryValue(base + L"/kivo", L"BLOB", &value), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(value.type, REG_BINARY);
  EXPECT_EQ(value.data, std::vector<BYTE>(one, one + sizeof one));
  EXPECT_EQ(hive.ValueNames(sub), std::vector<std::wstring>{L"Blob"});
  EXPECT_EQ(hive.SubKeys(base), std::vector<std::wstring>{L"Kivo"});
  // A key with subkeys stays; the root is never deleted.
  EXPECT_EQ(hive.DeleteKey(base), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(hive.DeleteKey(L""), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(hive.OpenKey(base), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(hive.DeleteValue(sub, L"Blob"), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(hive.DeleteValue(sub, L"Blob"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(hive.DeleteKey(sub), static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(hive.DeleteKey(sub), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST(WindowsNamedMutex, ASecondClaimFindsTheNameTakenUntilTheFirstEnds) {
  const std::wstring name = L"StUpdaterApp.exe kivo-test " + std::to_wstring(_getpid());
  HANDLE first = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(second);
  // The second claim's end does not end the first.
  HANDLE third = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(third);
  CloseHandle(first);
  HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
  // The claim is the system's mutex, not a file.
  EXPECT_EQ(HostMachine::LockFileFor(name), "");
}

// The probe beside this program (mutex_probe.cpp) asks for the name from a
// process of its own: 0 taken, 1 claimed by it.
int ProbeMutex(const std::string& name) {
  const char* self = _pgmptr;  // the full path of this program
  if (self == nullptr) return -1;
  std::string folder(self);
  folder.erase(folder.find_last_of("\\/") + 1);
  const std::string command = "\"\"" + folder + "windows_mutex_probe.exe\" " + name + "\"";
  return std::system(command.c_str());
}

TEST(WindowsNamedMutex, TheClaimHoldsAcrossProcessesAndEndsWithIt) {
  const std::string name = "StUpdaterApp.exe-kivo-probe-" + std::to_string(_getpid());
  HANDLE mine = CreateMutexW(nullptr, FALSE, Utf8ToWide(name).c_str());
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(ProbeMutex(name), 0);  // a second start finds it taken
  CloseHandle(mine);
  EXPECT_EQ(ProbeMutex(name), 1);  // free again: the probe claims it
  // The probe's claim ended with its process.
  HANDLE after = CreateMutexW(nullptr, FALSE, Utf8ToWide(name).c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(after);
}

TEST(WindowsHost, VersionRightsLanguageAndServices) {
  _putenv_s("KIVO_WINDOWS_VERSION", "");
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_GT(info.dwMajorVersion, 0u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_GT(info.dwBuildNumber, 0u);
  const DWORD realMajor = info.dwMajorVersion;
  _putenv_s("KIVO_WINDOWS_VERSION", "4.10");
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwMinorVersion, 10u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
  _putenv_s("KIVO_WINDOWS_VERSION", "");
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, realMajor);

  // Wine's user is a member of the Administrators group.
  EXPECT_TRUE(UserIsAdministrator());
  EXPECT_NE(GetSystemDefaultLangID(), 0);
  for (const char* service : {"KivoService", "Kivo Service"})
    EXPECT_EQ(StopService(service), ERROR_SERVICE_DOES_NOT_EXIST) << service;
  EXPECT_EQ(UnicodeLower(L"ÄΣЖ KIVO"), L"äσж kivo");
}

// A worker that waits for its start, then signals its end and returns 7.
struct Relay {
  HANDLE go = nullptr;
  HANDLE done = nullptr;
  std::atomic<DWORD> threadId{0};
};

DWORD RelayWorker(LPVOID p) {
  auto* relay = static_cast<Relay*>(p);
  relay->threadId = GetCurrentThreadId();
  if (WaitForSingleObject(relay->go, 10000) != WAIT_OBJECT_0) return 1;
  SetEvent(relay->done);
  return 7;
}

std::atomic<DWORD> gCallThread{0};
void NoteCallThread(ULONG_PTR) { gCallThread = GetCurrentThreadId(); }

// Waits alertably until a queued call has run in it.
DWORD WaitForCall(LPVOID p) {
  const DWORD answer = WaitForSingleObjectEx(static_cast<HANDLE>(p), 10000, TRUE);
  return answer == WAIT_IO_COMPLETION ? 0 : 1;
}

std::atomic<int> gCounted{0};
DWORD Count(LPVOID) {
  ++gCounted;
  return 0;
}

TEST(WindowsThreads, WorkersEventsAndQueuedCallsOnTheRealClock) {
  Relay relay;
  relay.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  relay.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(relay.go, nullptr);
  ASSERT_NE(relay.done, nullptr);
  EXPECT_EQ(WaitForSingleObject(relay.done, 0), WAIT_TIMEOUT);
  HANDLE worker = CreateThread(nullptr, 0, RelayWorker, &relay, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(worker, &code));
  SetEvent(relay.go);
  EXPECT_EQ(WaitForSingleObject(relay.done, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(relay.done, 0), WAIT_TIMEOUT);  // an auto-reset event took its signal
  EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(worker, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_NE(relay.threadId.load(), GetCurrentThreadId());
  CloseHandle(worker);

  // A call queued to a worker runs in that worker's alertable wait.
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE waiter = CreateThread(nullptr, 0, WaitForCall, never, 0, nullptr);
  ASSERT_NE(waiter, nullptr);
  EXPECT_NE(QueueUserAPC(NoteCallThread, waiter, 0), 0u);
  EXPECT_EQ(WaitForSingleObject(waiter, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(waiter, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_NE(gCallThread.load(), 0u);
  EXPECT_NE(gCallThread.load(), GetCurrentThreadId());
  CloseHandle(waiter);
  CloseHandle(never);

  // Many at once, each waited for.
  std::vector<HANDLE> workers;
  for (int i = 0; i < 24; ++i) workers.push_back(CreateThread(nullptr, 0, Count, nullptr, 0, nullptr));
  for (HANDLE h : workers) {
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    CloseHandle(h);
  }
  EXPECT_EQ(gCounted.load(), 24);
  CloseHandle(relay.go);
  CloseHandle(relay.done);
}

}  // namespace
