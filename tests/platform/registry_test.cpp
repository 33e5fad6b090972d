/*
 * Tests the registry at two levels. The fixture's tests go through the Reg* calls, with handles,
 * access rights and size reporting, against a simulated machine. The others drive the hives
 * directly: subkey listing on the memory and file hives alike, then the file hive's text format,
 * its sharing between instances, and its behaviour on damaged or unwritable files. The file tests
 * work in a temporary folder and need no machine installed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/sim/simulated_machine.h"
#include "support/temp_dir.h"

namespace {

using namespace plat;

const wchar_t* const kKivoKey = L"SOFTWARE\\Orvex Computer, Inc.\\Kivo";

// Each test gets a fresh machine. The member order matters: installed is built from machine, so it
// must come after it, and it is destroyed first.
class Registry : public ::testing::Test {
 protected:
  sim::SimulatedMachine machine;
  ScopedMachine installed{machine};
};

// Follows one value through its whole life: key missing, created, value written, handle closed,
// then read back through a new handle. Each size check depends on what the call before it left in
// size.
TEST_F(Registry, OemIdRoundTripThroughTheUserHive) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, kKivoKey, &key), ERROR_FILE_NOT_FOUND);
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKivoKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  const DWORD oem = 0x00ABCDEF;
  EXPECT_EQ(RegSetValueExW(key, L"KIVOTUMBRAOEMID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&oem), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Another spelling of the same key and value name.
  ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, L"software/ORVEX COMPUTER, INC./kivo/", &key), ERROR_SUCCESS);
  DWORD value = 0;
  // The size goes in as the buffer's room and comes out as the value's length, so it is set again
  // before the calls that depend on it.
  DWORD size = 4;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"kivotumbraoemid", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, oem);
  // Two bytes of room for a four-byte value: the call reports ERROR_MORE_DATA and sets size to the
  // 4 that are needed.
  size = 2;
  EXPECT_EQ(RegQueryValueExW(key, L"KIVOTUMBRAOEMID", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  // With no buffer at all the call is a question about the length and succeeds, even though size
  // went in as 0.
  size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"KIVOTUMBRAOEMID", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegQueryValueExW(key, L"Missing", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // The first close ended the handle, so the same value is now refused and not closed twice.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

  // The same creation call as at the start now finds the key, and only the disposition tells the
  // two outcomes apart.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKivoKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  // Parents exist as keys of their own.
  EXPECT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, L"SOFTWARE\\Orvex Computer, Inc.", &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

// The rights are switched on the running machine between calls, so one key is tried under both.
// The order matters: the key must be created with rights before reading without them can be
// tested.
TEST_F(Registry, MachineHiveNeedsAdministratorRightsToChange) {
  machine.SetAdministrator(false);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orvex Computer, Inc.\\Kivo", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  machine.SetAdministrator(true);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orvex Computer, Inc.\\Kivo", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD on = 1;
  RegSetValueExW(key, L"EnablePerformanceLogging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
  RegCloseKey(key);

  machine.SetAdministrator(false);
  // Reading stays open to everyone; a read-only key refuses writes.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvex Computer, Inc.\\Kivo", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD value = 0;
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(key, "EnablePerformanceLogging", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                             &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(RegSetValueExW(key, L"EnablePerformanceLogging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4),
            ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // This call takes no access argument. Without administrator rights it is refused, although the
  // KEY_READ open of the same key succeeded above.
  EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, L"Software\\Orvex Computer, Inc.\\Kivo", &key), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, StringsDeletionAndBadHandles) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"A\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Eight characters are stored with their terminator, (8 + 1) * sizeof(wchar_t) bytes. The narrow
  // query converts them, so it reports 9 bytes: eight characters and the NUL.
  const std::wstring text = L"9f1661c7";
  EXPECT_EQ(RegSetValueExW(key, L"S", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // A null pointer is accepted when the length is 0.
  EXPECT_EQ(RegSetValueExW(key, L"Empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
  char narrow[32] = {};
  DWORD size = sizeof narrow;
  EXPECT_EQ(RegQueryValueExA(key, "S", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
  EXPECT_STREQ(narrow, "9f1661c7");
  EXPECT_EQ(size, 9u);
  RegCloseKey(key);
  // A number that no open call returned must be refused as a handle, not followed as a pointer.
  EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(std::uintptr_t{12345}), L"x", nullptr, nullptr, nullptr, &size),
            ERROR_INVALID_HANDLE);
}

// A key's direct subkeys, as the enumeration of subkeys lists them: the
// names as created, in the order of their lower-case names, whichever way
// the key itself is spelled; a key whose name only begins alike is none.
TEST(HiveSubKeys, DirectChildrenAsCreatedInTheOrderOfTheirLowerCaseNames) {
  TempDir dir;
  MemoryHive memory;
  FileHive file((dir.Path() / "user.reg").string());
  // Both hives must give the same answers, so one set of expectations runs over the two through
  // their common interface.
  for (RegistryHive* hive : {static_cast<RegistryHive*>(&memory), static_cast<RegistryHive*>(&file)}) {
    for (const wchar_t* path : {L"A\\beta", L"A\\Alpha\\Deep", L"A\\GAMMA", L"Ab", L"B"})
      ASSERT_EQ(hive->CreateKey(path, nullptr), ERROR_SUCCESS) << WideToUtf8(path);
    // Ordering by the names as written would put GAMMA before beta, since capitals sort first.
    // Alpha was never created by itself, only as the parent of Deep.
    const std::vector<std::wstring> children = {L"Alpha", L"beta", L"GAMMA"};
    EXPECT_EQ(hive->SubKeys(L"A"), children);
    EXPECT_EQ(hive->SubKeys(L"a/"), children);
    EXPECT_EQ(hive->SubKeys(L"a\\alpha"), std::vector<std::wstring>{L"Deep"});
    // The empty path stands for the root. Ab is listed here beside A and was not among A's
    // children.
    EXPECT_EQ(hive->SubKeys(L""), (std::vector<std::wstring>{L"A", L"Ab", L"B"}));
    EXPECT_TRUE(hive->SubKeys(L"A\\GAMMA").empty());
    // A missing key and a key without children both give an empty list; SubKeys does not tell them
    // apart.
    EXPECT_TRUE(hive->SubKeys(L"Missing").empty());
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Checks the file's text as well as the values read back, so a change of format fails here even if
// the hive could still read its own output.
TEST(FileHiveTest, PersistsReadablyAndAcrossInstances) {
  TempDir dir;
  const std::string path = dir.File("config/kivo/user.reg");  // folders are made as needed
  const DWORD oem = 42;
  // A quote, a backslash and a character outside ASCII: the first two need escaping in the file,
  // the last is written as UTF-8.
  const std::wstring label = L"Say \"hi\" \\ and \u00e9";
  const BYTE blob[3] = {1, 2, 0xFF};
  {
    FileHive hive(path);
    ASSERT_EQ(hive.CreateKey(kKivoKey, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(hive.SetValue(kKivoKey, L"KIVOTUMBRAOEMID", REG_DWORD, reinterpret_cast<const BYTE*>(&oem), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(hive.SetValue(kKivoKey, L"Label", REG_SZ, reinterpret_cast<const BYTE*>(label.c_str()),
                            static_cast<DWORD>((label.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ASSERT_EQ(hive.SetValue(kKivoKey, L"Blob", REG_BINARY, blob, 3), ERROR_SUCCESS);
  }
  const std::string text = ReadAll(path);
  EXPECT_NE(text.find("[SOFTWARE\\Orvex Computer, Inc.\\Kivo]"), std::string::npos) << text;
  // 42 is 0x2a, written with eight hex digits.
  EXPECT_NE(text.find("\"KIVOTUMBRAOEMID\"=dword:0000002a"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Label\"=\"Say \\\"hi\\\" \\\\ and \xc3\xa9\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Blob\"=hex(3):01,02,ff"), std::string::npos) << text;

  // This instance has seen none of the writes, so what it returns comes from the file.
  FileHive again(path);
  RegistryValue value;
  ASSERT_EQ(again.QueryValue(L"software\\orvex computer, inc.\\kivo", L"Label", &value), ERROR_SUCCESS);
  EXPECT_EQ(value.type, REG_SZ);
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(value.data.data())), label);
  ASSERT_EQ(again.QueryValue(kKivoKey, L"Blob", &value), ERROR_SUCCESS);
  EXPECT_EQ(value.data, (std::vector<BYTE>{1, 2, 0xFF}));

  // A change by one instance is seen by the other.
  FileHive writer(path);
  const DWORD other = 7;
  ASSERT_EQ(writer.SetValue(kKivoKey, L"KIVOTUMBRAOEMID", REG_DWORD, reinterpret_cast<const BYTE*>(&other), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(again.QueryValue(kKivoKey, L"KIVOTUMBRAOEMID", &value), ERROR_SUCCESS);
  DWORD read = 0;
  std::memcpy(&read, value.data.data(), 4);
  EXPECT_EQ(read, 7u);
}

TEST(FileHiveTest, DamagedFilesAreReadAsFarAsTheyMakeSense) {
  TempDir dir;
  std::string damaged =
      "garbage before any key\n"
      "[Good\\Key]\n"
      "\"Dword\"=dword:00000010\n"
      "\"TooLong\"=dword:123456789\n"
      "\"BadHex\"=hex(3):0g\n"
      "\"Unclosed=\"x\"\n"
      "\"Str\"=\"unterminated\n"
      "@=\"default\"\r\n"
      "[Unclosed\n"
      "\"Orphan\"=dword:1\n"
      "[]\n";
  // The length is given because the bytes start with a NUL, which would otherwise end the string
  // at once.
  damaged += std::string("\0\xff\xfe[", 4);
  dir.Write("bad.reg", damaged);
  FileHive hive(dir.File("bad.reg"));
  RegistryValue value;
  EXPECT_EQ(hive.QueryValue(L"Good\\Key", L"Dword", &value), ERROR_SUCCESS);
  EXPECT_EQ(value.data.size(), 4u);
  // The empty name reads the value written as @, whose line also ends in CR LF.
  EXPECT_EQ(hive.QueryValue(L"Good\\Key", L"", &value), ERROR_SUCCESS);
  // Each of these lines is broken in its own way, such as nine hex digits or a g among them.
  // Orphan follows a header without its closing bracket and must not fall to Good\Key.
  for (const wchar_t* name : {L"TooLong", L"BadHex", L"Unclosed", L"Str", L"Orphan"})
    EXPECT_EQ(hive.QueryValue(L"Good\\Key", name, &value), ERROR_FILE_NOT_FOUND) << name;

  // Random bytes never break it.
  std::string noise(8192, '\0');
  // A fixed seed gives the same noise on every run, so a failure can be repeated. Bits 16 to 23
  // are taken because the lowest bits of such a generator repeat quickly.
  unsigned seed = 12345;
  for (char& c : noise) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  dir.Write("noise.reg", noise);
  FileHive noisy(dir.File("noise.reg"));
  // The result is not looked at: whatever keys the noise yields, the call only has to return.
  noisy.KeyPaths();
  EXPECT_EQ(noisy.CreateKey(L"After\\Noise", nullptr), ERROR_SUCCESS);
}

TEST(FileHiveTest, AFileThatCannotBeWrittenFailsTheChange) {
  TempDir dir;
  dir.Write("blocker", "a file where a folder should be");
  // The parent of user.reg is a regular file, so no folder can be made there and the write has to
  // fail.
  FileHive hive(dir.File("blocker/user.reg"));
  EXPECT_NE(hive.CreateKey(L"X", nullptr), ERROR_SUCCESS);
  EXPECT_EQ(hive.OpenKey(L"X"), ERROR_FILE_NOT_FOUND);  // nothing half-kept
}

// What a change writes, and what a refusal must leave alone.
}  // namespace
