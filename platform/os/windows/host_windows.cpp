// The Windows host: the system's own version, the Administrators check, the
// system language, named mutexes and the service control manager.
#include <windows.h>

#include <string>

#include "platform/os/os_host.h"

namespace plat::os {

bool QuerySystemVersion(SystemVersion* version) {
  // GetVersionExW answers what the program's manifest allows it to see (6.2
  // from Windows 8 on without one); ntdll's RtlGetVersion answers the truth.
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  bool known = false;
  if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    // Through the generic function type, which converts to any other.
    const auto generic = reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlGetVersion"));
    if (generic != nullptr) known = reinterpret_cast<RtlGetVersionCall>(generic)(&info) == 0;
  }
  if (!known) known = ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
  if (!known || info.dwMajorVersion == 0) return false;
  version->major = info.dwMajorVersion;
  version->minor = info.dwMinorVersion;
  version->build = info.dwBuildNumber;
  version->platformId = info.dwPlatformId;
  version->servicePack.assign(info.szCSDVersion);
  version->servicePackMajor = info.wServicePackMajor;
  return true;
}

namespace {

// Closes what it was given on every path out.
template <class T, class Free>
class Owned {
 public:
  explicit Owned(Free free) : free_(free) {}
  ~Owned() {
    if (value_ != nullptr) free_(value_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* Out() { return &value_; }
  T Get() const { return value_; }
  void Reset(T value) { value_ = value; }

 private:
  T value_ = nullptr;
  Free free_;
};

void CloseKernelHandle(HANDLE handle) { ::CloseHandle(handle); }
void FreeMemory(void* memory) { ::LocalFree(memory); }
void FreeSidOf(PSID sid) { ::FreeSid(sid); }
void CloseService(SC_HANDLE handle) { ::CloseServiceHandle(handle); }

}  // namespace

// May the user restore? Whether the user's token is granted access through
// a security descriptor that grants it to the built-in Administrators group
// alone: an access check, which also holds for a user whose membership is
// there but not in the token's group list as first read.
bool UserMayRestore() {
  Owned<HANDLE, void (*)(HANDLE)> token(CloseKernelHandle);
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_QUERY, TRUE, token.Out())) {
    if (::GetLastError() != ERROR_NO_TOKEN) return false;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, token.Out())) return false;
  }
  Owned<HANDLE, void (*)(HANDLE)> impersonation(CloseKernelHandle);
  if (!::DuplicateToken(token.Get(), SecurityImpersonation, impersonation.Out())) return false;

  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  Owned<PSID, void (*)(PSID)> administrators(FreeSidOf);
  if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, administrators.Out()))
    return false;

  constexpr DWORD kRead = 1;
  constexpr DWORD kWrite = 2;
  Owned<void*, void (*)(void*)> descriptor(FreeMemory);
  descriptor.Reset(::LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
  if (descriptor.Get() == nullptr || !::InitializeSecurityDescriptor(descriptor.Get(), SECURITY_DESCRIPTOR_REVISION))
    return false;
  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(administrators.Get()) - sizeof(DWORD);
  Owned<void*, void (*)(void*)> acl(FreeMemory);
  acl.Reset(::LocalAlloc(LPTR, aclSize));
  auto* list = static_cast<PACL>(acl.Get());
  if (list == nullptr || !::InitializeAcl(list, aclSize, ACL_REVISION2) ||
      !::AddAccessAllowedAce(list, ACL_REVISION2, kRead | kWrite, administrators.Get()) ||
      !::SetSecurityDescriptorDacl(descriptor.Get(), TRUE, list, FALSE) ||
      !::SetSecurityDescriptorGroup(descriptor.Get(), administrators.Get(), FALSE) ||
      !::SetSecurityDescriptorOwner(descriptor.Get(), administrators.Get(), FALSE) ||
      !::IsValidSecurityDescriptor(descriptor.Get()))
    return false;

  GENERIC_MAPPING mapping{kRead, kWrite, 0, kRead | kWrite};
  PRIVILEGE_SET privileges{};
  DWORD privilegesSize = sizeof privileges;
  DWORD granted = 0;
  BOOL status = FALSE;
  if (!::AccessCheck(descriptor.Get(), impersonation.Get(), kRead, &mapping, &privileges, &privilegesSize, &granted,
                     &status))
    return false;
  return status != FALSE;
}

std::uint16_t SystemLanguage() { return ::GetSystemDefaultLangID(); }

std::uint32_t StopService(std::string_view name) {
  Owned<SC_HANDLE, void (*)(SC_HANDLE)> manager(CloseService);
  manager.Reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager.Get() == nullptr) return ::GetLastError();
  const std::string serviceName(name);
  Owned<SC_HANDLE, void (*)(SC_HANDLE)> service(CloseService);
  service.Reset(::OpenServiceA(manager.Get(), serviceName.c_str(), SERVICE_ALL_ACCESS));
  if (service.Get() == nullptr) return ::GetLastError();
  // The status it reports is only asked for: a service that is stopped
  // already refuses the question, and the stop below says so as well.
  SERVICE_STATUS status{};
  ::ControlService(service.Get(), SERVICE_CONTROL_INTERROGATE, &status);
  constexpr DWORD kConfigBytes = 4096;
  Owned<void*, void (*)(void*)> config(FreeMemory);
  config.Reset(::LocalAlloc(LPTR, kConfigBytes));
  if (config.Get() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD needed = 0;
  if (!::QueryServiceConfigW(service.Get(), static_cast<QUERY_SERVICE_CONFIGW*>(config.Get()), kConfigBytes, &needed))
    return ::GetLastError();
  if (!::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) return ::GetLastError();
  return ERROR_SUCCESS;
}

namespace {

// A named mutex of the session: the claim is its handle, and ends with it.
class MutexClaim : public NameClaim {
 public:
  explicit MutexClaim(HANDLE mutex) : mutex_(mutex) {}
  ~MutexClaim() override { ::CloseHandle(mutex_); }
  MutexClaim(const MutexClaim&) = delete;
  MutexClaim& operator=(const MutexClaim&) = delete;

 private:
  HANDLE mutex_;
};

}  // namespace

std::uint32_t ClaimName(std::wstring_view name, std::unique_ptr<NameClaim>* claim, bool* existed) {
  *existed = false;
  const std::wstring mutexName(name);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutexName.c_str());
  if (mutex == nullptr) return ::GetLastError();
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    // Another claim holds it: this handle would only keep it alive longer.
    ::CloseHandle(mutex);
    *existed = true;
    return ERROR_SUCCESS;
  }
  *claim = std::make_unique<MutexClaim>(mutex);
  return ERROR_SUCCESS;
}

std::string NameClaimFile(std::wstring_view) { return {}; }  // claims are mutexes, not files

}  // namespace plat::os
