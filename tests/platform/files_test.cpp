/*
 * Runs the Win32-style file, folder, path and text calls against real files and checks both their
 * results and their last-error codes. The file tests make a TempDir of their own, hand a backslash
 * path to the call, then often look at the same place through std::filesystem to see where the
 * entry really went. Handles are closed before the next open of the same path, and GetLastError is
 * read straight after the call it belongs to, since a later call may replace the code. The text
 * tests need no files and compare exact converted strings.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/host_machine.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using namespace plat;

std::wstring Wide(const std::string& s) { return Utf8ToWide(s); }

// A Windows-style path: the folder, a backslash, the name.
std::wstring WinPath(const TempDir& dir, const std::string& name) {
  // Only the last separator is a backslash, so on a host with forward slashes the path mixes both
  // kinds, as in /tmp/x\log.txt, and the call under test has to cope with that.
  return Wide(dir.Path().string() + "\\" + name);
}

TEST(HostFiles, BackslashPathsCreateWriteSeekAndRead) {
  TempDir dir;
  const std::wstring path = WinPath(dir, "log.txt");
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // The write left the position at 10, the file's end; four back from there is 6, so the next read
  // finds only "6789".
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(n, 4u);  // a short read at the end of a file succeeds
  EXPECT_EQ(std::string(buf, 4), "6789");
  // At the very end a read still succeeds, and the count of 0 is the only sign that the file is
  // finished.
  ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "log.txt"));
}

TEST(HostFiles, DispositionsReportAsWindowsDoes) {
  TempDir dir;
  const std::wstring path = WinPath(dir, "f.bin");
  // Share mode 0 asks for sole use, so a handle that opened must be closed before this is called
  // again.
  auto open = [&](DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
  };
  EXPECT_EQ(open(OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE h = open(CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Success has to clear the code too: the failed OPEN_EXISTING above had left
  // ERROR_FILE_NOT_FOUND behind.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
  EXPECT_EQ(open(CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // Here the open succeeds and the code only tells that a file was replaced, whereas CREATE_NEW
  // above fails with a different code, ERROR_FILE_EXISTS.
  h = open(CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  h = open(OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
}

TEST(HostFiles, AccessRightsAreEnforcedPerHandle) {
  TempDir dir;
  dir.Write("r.bin", "abc");
  const std::wstring path = WinPath(dir, "r.bin");
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD n = 0;
  // The test has just written this file itself, so the refusal comes from the handle's
  // GENERIC_READ, not from the file.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeviceIoControl(h, 0x70000, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);  // a file is no device
  CloseHandle(h);
}

TEST(HostFiles, FoldersOpenOnlyWithBackupSemantics) {
  TempDir dir;
  const std::wstring path = Wide(dir.Path().string());
  EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // The arguments match the refused open above except for this flag, which alone makes the
  // difference.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST(HostFolders, CreateAndRemove) {
  TempDir dir;
  const std::string base = dir.Path().string();
  ASSERT_TRUE(CreateDirectoryA((base + "\\sub").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA((base + "\\sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "sub"));
  dir.Write("sub/b.sb", "12345");
  dir.Write("sub/a.bin", "");
  dir.Write("sub/noext", "x");

  // Removal is not recursive: the three files must be deleted first, and even the zero-byte a.bin
  // counts as content.
  EXPECT_FALSE(RemoveDirectoryA((base + "\\sub").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  for (const char* name : {"a.bin", "b.sb", "noext"})
    EXPECT_TRUE(DeleteFileA((base + "\\sub\\" + name).c_str()));
  EXPECT_TRUE(RemoveDirectoryA((base + "\\sub").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "sub"));
}

TEST(HostPaths, ModuleFileNameIsThisExecutable) {
  char path[4096];
  const DWORD n = GetModuleFileNameA(nullptr, path, 4096);
  ASSERT_GT(n, 0u);
  // Tied to the name of the test binary; renaming that target breaks this check.
  EXPECT_NE(std::string(path, n).find("platform_tests"), std::string::npos);
  char small[8];
  // Eight places hold seven characters and the terminator, and the count leaves the terminator
  // out.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, 8), 7u);  // cut and terminated
  EXPECT_EQ(small[7], '\0');
}

TEST(HostPaths, StdioFilesAcceptBackslashes) {
  TempDir dir;
  // Mode "a+" creates the file when it is missing, so nothing needs to be written beforehand.
  std::FILE* f = OpenStdioFile(dir.Path().string() + "\\run.log", "a+");
  ASSERT_NE(f, nullptr);
  std::fputs("line\r\n", f);
  std::fclose(f);
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "run.log"));
}

TEST(TextConversion, Utf8RoundTripAndInvalidInput) {
  const std::wstring text = L"Réinitialiser \u00e9\u4e2d\U0001F600";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  // The literal is split because "a" is a hex digit and would otherwise join the \xfe escape. Each
  // bad byte becomes its own U+FFFD, and the good character after them survives.
  EXPECT_EQ(Utf8ToWide("\xff\xfe" "a"), L"\uFFFD\uFFFDa");
  EXPECT_EQ(Utf8ToWide("\xe4\xb8"), L"\uFFFD\uFFFD");  // cut sequence
  EXPECT_EQ(Utf8ToWide("\xc0\x80"), L"\uFFFD\uFFFD");  // overlong
  EXPECT_TRUE(IsDevicePath(L"\\\\.\\E:"));
  EXPECT_TRUE(IsDevicePath(L"\\\\?\\usbstor#disk"));
  // Two leading backslashes are not enough: a network share has them too, and only the "." or "?"
  // part after them marks a device.
  EXPECT_FALSE(IsDevicePath(L"\\\\server\\share"));
  EXPECT_FALSE(IsDevicePath(L"C:\\x"));
  EXPECT_EQ(HostPath(std::string_view("a\\b/c")), "a/b/c");
}

// UTF-16, the wide text of a 16-bit wchar_t: a character above U+FFFF is a
// surrogate pair both ways, and half a pair is U+FFFD, never a broken byte
// sequence.
TEST(TextConversion, Utf16KeepsCharactersAboveTheBasicPlane) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  };
  // For the pair D83D DE00, the low ten bits are 0x3D and 0x200, so 0x10000 + (0x3D << 10) + 0x200
  // = U+1F600, four bytes in UTF-8.
  const Case cases[] = {
      {"plain and accented", u"Lecteur \u00e9", "Lecteur \xc3\xa9"},
      {"one pair", {0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
      {"the last character", {0xDBFF, 0xDFFF}, "\xf4\x8f\xbf\xbf"},
      {"a pair between others", {u'a', 0xD801, 0xDC37, u'b'}, "a\xf0\x90\x90\xb7" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  }
  // Half a pair, or a pair the wrong way round, is no character.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D}), "\xef\xbf\xbd");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDE00, 0xD83D}), "\xef\xbf\xbd\xef\xbf\xbd");
  // The lone half must not swallow its neighbour: x comes through unchanged.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, u'x'}), "\xef\xbf\xbdx");
  // UTF-8 of a surrogate itself is not taken.
  EXPECT_EQ(Utf8ToUtf16("\xed\xa0\xbd"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
}

}  // namespace
