// The host files test's system helpers on Windows. No file outside the
// platform's Windows implementations includes <windows.h>, so the few system
// calls made here are declared by hand, with the types they have on 64-bit
// Windows (BOOL int, DWORD unsigned long, HANDLE void*).
#include <process.h>

#include <filesystem>
#include <system_error>

#include "platform/os/os_file.h"
#include "platform/os_file_host.h"

extern "C" {
__declspec(dllimport) unsigned char __stdcall CreateSymbolicLinkW(const wchar_t* link, const wchar_t* target,
                                                                  unsigned long flags);
__declspec(dllimport) unsigned long __stdcall GetProcessId(void* process);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) unsigned long __stdcall GetLastError();
__declspec(dllimport) void* __stdcall LocalFree(void* memory);
__declspec(dllimport) int __stdcall ConvertStringSecurityDescriptorToSecurityDescriptorW(const wchar_t* text,
                                                                                         unsigned long revision,
                                                                                         void** descriptor,
                                                                                         unsigned long* size);
__declspec(dllimport) int __stdcall SetFileSecurityW(const wchar_t* path, unsigned long what, void* descriptor);
}

namespace os_file_host {

namespace {

std::wstring Wide(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

std::string Code(const char* call) { return std::string(call) + " failed with error " + std::to_string(GetLastError()); }

}  // namespace

bool EndedProcessId(std::uint32_t* id, std::string* whyNot) {
  // This program itself, running no test. Its handle stays open after the
  // wait, so the id still names an (ended) process object when it is asked.
  const std::wstring self = Wide(plat::os::ExecutablePath());
  const intptr_t child =
      ::_wspawnl(_P_NOWAIT, self.c_str(), L"os_file_tests", L"--gtest_list_tests", L"--gtest_filter=-*", nullptr);
  if (child == -1) {
    *whyNot = "cannot start " + plat::os::ExecutablePath();
    return false;
  }
  void* process = reinterpret_cast<void*>(child);
  *id = static_cast<std::uint32_t>(GetProcessId(process));
  int status = 0;
  const bool waited = ::_cwait(&status, child, 0) != -1;
  if (!waited) *whyNot = "the child did not end";
  CloseHandle(process);
  return waited && *id != 0;
}

bool OtherUserId(unsigned* /*uid*/, std::string* whyNot) {
  *whyNot = "Windows has no user ids: the private folder is the running user's, by its owner SID, and only a "
            "privileged process can give a folder to another user";
  return false;
}

bool OpenToOthers(const std::string& folder, std::string* whyNot) {
  // Everyone may do everything, and nothing is taken from the parent.
  constexpr unsigned long kSddlRevision = 1;
  constexpr unsigned long kDaclInformation = 0x4;
  void* descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", kSddlRevision, &descriptor,
                                                            nullptr)) {
    *whyNot = Code("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    return false;
  }
  const bool set = SetFileSecurityW(Wide(folder).c_str(), kDaclInformation, descriptor) != 0;
  if (!set) *whyNot = Code("SetFileSecurityW");
  LocalFree(descriptor);
  return set;
}

bool MakeLink(const std::string& target, const std::string& link, bool folder, std::string* whyNot) {
  constexpr unsigned long kFolder = 0x1;
  constexpr unsigned long kUnprivileged = 0x2;  // developer mode; ignored where unknown
  if (!CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(), (folder ? kFolder : 0) | kUnprivileged)) {
    *whyNot = Code("CreateSymbolicLinkW") + " (links need the privilege, or developer mode)";
    return false;
  }
  // Wine 8 says yes and makes nothing.
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::path(Wide(link)), error)) return true;
  *whyNot = "CreateSymbolicLinkW reported a link it did not make (as Wine does)";
  return false;
}

}  // namespace os_file_host
