#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace {

using namespace plat;

std::wstring Wide(const std::string& s) { return Utf8ToWide(s); }

// A Windows-style path: the folder, a backslash, the name.
std::wstring WinPath(const TempDir& dir, const std::string& name) {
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
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(n, 4u);  // a short read at the end of a file succeeds
  EXPECT_EQ(std::string(buf, 4), "6789");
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
  auto open = [&](DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
  };
  EXPECT_EQ(open(OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE h = open(CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
  EXPECT_EQ(open(CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  h = open(CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  h = open(OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(CreateFileW((WinPath(dir, "nofolder") + L"\\x").c_str(), GENERIC_WRITE, 0, nullptr,
                        CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(HostFiles, AccessRightsAreEnforcedPerHandle) {
  TempDir dir;
  dir.Write("r.bin", "abc");
  const std::wstring path = WinPath(dir, "r.bin");
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD n = 0;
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
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST(HostFolders, CreateEnumerateAndRemove) {
  TempDir dir;
  const std::string base = dir.Path().string();
  ASSERT_TRUE(CreateDirectoryA((base + "\\sub").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA((base + "\\sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  dir.Write("sub/b.sb", "12345");
  dir.Write("sub/a.bin", "");
  dir.Write("sub/noext", "x");

  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((base + "\\sub\\*.*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::string> names{data.cFileName};
  std::vector<DWORD> attributes{data.dwFileAttributes};
  DWORD sizeOfB = 0;
  while (FindNextFileA(find, &data)) {
    names.emplace_back(data.cFileName);
    attributes.push_back(data.dwFileAttributes);
    if (names.back() == "b.sb") sizeOfB = data.nFileSizeLow;
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.bin", "b.sb", "noext"}));
  EXPECT_TRUE(attributes[0] & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(attributes[2] & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(sizeOfB, 5u);

  find = FindFirstFileA((base + "\\sub\\*.sb").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "b.sb");
  EXPECT_FALSE(FindNextFileA(find, &data));
  FindClose(find);

  EXPECT_FALSE(RemoveDirectoryA((base + "\\sub").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  for (const char* name : {"a.bin", "b.sb", "noext"})
    EXPECT_TRUE(DeleteFileA((base + "\\sub\\" + name).c_str()));
  EXPECT_TRUE(RemoveDirectoryA((base + "\\sub").c_str()));
  EXPECT_EQ(FindFirstFileA((base + "\\sub\\*.*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(HostFolders, SymbolicLinksAreReportedAndRemovedThemselves) {
  TempDir dir;
  TempDir outside;
  outside.Write("precious.txt", "keep me");
  const std::string base = dir.Path().string();
  ASSERT_EQ(::symlink(outside.Path().c_str(), (base + "/linkdir").c_str()), 0);
  ASSERT_EQ(::symlink(outside.File("precious.txt").c_str(), (base + "/linkfile").c_str()), 0);

  const DWORD dirLink = GetFileAttributesA((base + "\\linkdir").c_str());
  EXPECT_TRUE(dirLink & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_TRUE(dirLink & FILE_ATTRIBUTE_DIRECTORY);
  const DWORD fileLink = GetFileAttributesA((base + "\\linkfile").c_str());
  EXPECT_TRUE(fileLink & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_FALSE(fileLink & FILE_ATTRIBUTE_DIRECTORY);

  EXPECT_TRUE(RemoveDirectoryA((base + "\\linkdir").c_str()));
  EXPECT_TRUE(DeleteFileA((base + "\\linkfile").c_str()));
  EXPECT_TRUE(std::filesystem::exists(outside.Path() / "precious.txt"));
  EXPECT_EQ(GetFileAttributesA((base + "\\linkdir").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(HostPaths, TempFolderEndsInASeparator) {
  const char* saved = std::getenv("TMPDIR");
  const std::string keep = saved ? saved : "";
  ::setenv("TMPDIR", "/var/tmp", 1);
  char buffer[1024];
  const DWORD n = GetTempPathA(sizeof buffer, buffer);
  EXPECT_EQ(std::string(buffer, n), "/var/tmp/");
  EXPECT_EQ(GetTempPathA(5, buffer), 10u);  // too small: the size needed
  ::setenv("TMPDIR", "relative/not/used", 1);
  GetTempPathA(sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "/tmp/");
  if (saved) ::setenv("TMPDIR", keep.c_str(), 1); else ::unsetenv("TMPDIR");
  wchar_t wide[1024];
  EXPECT_GT(GetTempPathW(1024, wide), 0u);
  EXPECT_EQ(wide[wcslen(wide) - 1], L'/');
}

TEST(HostPaths, ModuleFileNameIsThisExecutable) {
  wchar_t path[4096];
  const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  ASSERT_GT(n, 0u);
  EXPECT_NE(std::wstring(path, n).find(L"platform_tests"), std::wstring::npos);
  char small[8];
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, 8), 7u);  // cut and terminated
  EXPECT_EQ(small[7], '\0');
}

TEST(HostPaths, StdioFilesAcceptBackslashes) {
  TempDir dir;
  std::FILE* f = OpenStdioFile(dir.Path().string() + "\\run.log", "a+");
  ASSERT_NE(f, nullptr);
  std::fputs("line\r\n", f);
  std::fclose(f);
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "run.log"));
  EXPECT_EQ(OpenStdioFile(dir.Path().string() + "\\none\\x.log", "r"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(TextConversion, Utf8RoundTripAndInvalidInput) {
  const std::wstring text = L"Réinitialiser \u00e9\u4e2d\U0001F600";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  EXPECT_EQ(Utf8ToWide("\xff\xfe" "a"), L"\uFFFD\uFFFDa");
  EXPECT_EQ(Utf8ToWide("\xe4\xb8"), L"\uFFFD\uFFFD");  // cut sequence
  EXPECT_EQ(Utf8ToWide("\xc0\x80"), L"\uFFFD\uFFFD");  // overlong
  EXPECT_TRUE(IsDevicePath(L"\\\\.\\E:"));
  EXPECT_TRUE(IsDevicePath(L"\\\\?\\usbstor#disk"));
  EXPECT_FALSE(IsDevicePath(L"\\\\server\\share"));
  EXPECT_FALSE(IsDevicePath(L"C:\\x"));
  EXPECT_EQ(HostPath(std::string_view("a\\b/c")), "a/b/c");
}

}  // namespace
