// The host's files on Windows, through the wide Win32 calls only.
//
// This file sees the interface (os_file.h, os_error.h) and the system's own
// headers, and no other header of ours: the Win32-named declarations of plat would clash
// with <windows.h>'s macros and constants. The interface's error codes are
// the numbers GetLastError gives, so a Windows error is returned as it is.
#include "platform/os/os_file.h"
#include "platform/os/os_error.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace plat::os {

namespace {

// The code of the last failing call of this interface on this thread, for
// LastErrorText.
thread_local DWORD tLastError = ERROR_SUCCESS;

Error Fail(DWORD error) {
  tLastError = error;
  return error;
}

Error Fail() { return Fail(::GetLastError()); }

HANDLE Handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
std::intptr_t Native(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Closes a handle of this file's own when it goes out of scope.
struct HandleCloser {
  void operator()(void* handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

OwnedHandle Own(HANDLE handle) { return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// --- Text: UTF-8 outside, UTF-16 (with its surrogate pairs) for the system.

Error ToUtf16(const std::string& text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return ERROR_SUCCESS;
  if (text.size() > 0x7FFFFFFF) return Fail(ERROR_FILENAME_EXCED_RANGE);
  const int size = static_cast<int>(text.size());
  // Strict: a name that is not UTF-8 is refused, never opened as another one.
  const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (needed <= 0) return Fail();
  wide->resize(static_cast<std::size_t>(needed));
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide->data(), needed) != needed)
    return Fail();
  return ERROR_SUCCESS;
}

std::string ToUtf8(const wchar_t* wide, std::size_t length) {
  if (length == 0 || length > 0x7FFFFFFF) return {};
  const int size = static_cast<int>(length);
  // Not strict: a name with a lone surrogate (NTFS allows it) is still listed,
  // with U+FFFD in its place.
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string text(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, size, text.data(), needed, nullptr, nullptr);
  return text;
}

std::string ToUtf8(const std::wstring& wide) { return ToUtf8(wide.data(), wide.size()); }

// A path as the wide calls take it: either separator, and the long-path
// prefix where the plain form would pass the system's old length limit
// (248 characters for a folder, 260 for a file).
Error WidePath(const std::string& path, std::wstring* wide) {
  if (path.empty() || path.find('\0') != std::string::npos) return Fail(ERROR_INVALID_NAME);
  if (const Error e = ToUtf16(path, wide); e != ERROR_SUCCESS) return e;
  for (wchar_t& c : *wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide->size() < 240 || wide->rfind(L"\\\\?\\", 0) == 0) return ERROR_SUCCESS;
  const DWORD needed = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (needed == 0) return Fail();
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide->c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return Fail(ERROR_INVALID_NAME);
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0)
    *wide = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  else
    *wide = L"\\\\?\\" + full;
  return ERROR_SUCCESS;
}

// A path the system gives back, as the rest of the program writes it: the
// long-path prefix taken off.
std::string FromSystemPath(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path = L"\\\\" + path.substr(8);
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path = path.substr(4);
  return ToUtf8(path);
}

// --- Who the user is, and whether a security descriptor keeps others out.

// The running user's SID (the token's user), read once.
PSID UserSid() {
  static const std::vector<unsigned char> sid = [] {
    std::vector<unsigned char> bytes;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return bytes;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
      bytes.resize(::GetLengthSid(user));
      ::CopySid(static_cast<DWORD>(bytes.size()), bytes.data(), user);
    }
    ::CloseHandle(token);
    return bytes;
  }();
  return sid.empty() ? nullptr : const_cast<unsigned char*>(sid.data());
}

// A well-known SID (SYSTEM, Administrators) in its own buffer.
struct WellKnownSid {
  explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof bytes;
    valid = ::CreateWellKnownSid(type, nullptr, bytes, &size) != FALSE;
  }
  PSID Get() { return valid ? static_cast<PSID>(bytes) : nullptr; }
  unsigned char bytes[SECURITY_MAX_SID_SIZE] = {};
  bool valid = false;
};

bool SameSid(PSID a, PSID b) { return a != nullptr && b != nullptr && ::EqualSid(a, b) != FALSE; }

// Whether nobody but the user may reach an object through its DACL: every
// entry that grants something names the user, SYSTEM or the Administrators
// (who, as root on POSIX, may take any file anyway). A missing DACL grants
// everyone everything; an entry of a kind not known here is taken as open.
bool GrantsOnlyTheUser(const ACL* dacl, PSID user) {
  if (dacl == nullptr || user == nullptr) return false;
  WellKnownSid system(WinLocalSystemSid);
  WellKnownSid administrators(WinBuiltinAdministratorsSid);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for children only
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;   // takes away, never gives
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    const PSID sid = &allowed->SidStart;
    if (SameSid(sid, user) || SameSid(sid, system.Get()) || SameSid(sid, administrators.Get())) continue;
    return false;
  }
  return true;
}

// Owner and DACL of an open object, into info's ownership fields. Left false
// where the system cannot tell (a volume without security, such as FAT).
void DescribeSecurity(HANDLE handle, FileInfo* info) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return;
  const PSID user = UserSid();
  WellKnownSid system(WinLocalSystemSid);
  WellKnownSid administrators(WinBuiltinAdministratorsSid);
  info->ownedByUser = SameSid(owner, user);
  info->ownedByAdministrator = SameSid(owner, administrators.Get()) || SameSid(owner, system.Get());
  info->privateToUser = info->ownedByUser && GrantsOnlyTheUser(dacl, user);
  ::LocalFree(descriptor);
}

// The security of a folder of the user's alone: owned by the user, full
// control for the user and SYSTEM, inherited by what is made in it, and
// protected from what the parent folder would pass down.
class PrivateSecurity {
 public:
  Error Make() {
    const PSID user = UserSid();
    const PSID system = system_.Get();
    if (user == nullptr || system == nullptr) return Fail(ERROR_NO_TOKEN);
    const DWORD size = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + ::GetLengthSid(user) +
                       ::GetLengthSid(system);
    acl_.assign((size + 3) & ~DWORD{3}, 0);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    constexpr DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit, FILE_ALL_ACCESS, user) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit, FILE_ALL_ACCESS, system) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        // An elevated administrator's files are owned by the Administrators
        // by default; this folder is the user's own.
        !::SetSecurityDescriptorOwner(&descriptor_, user, FALSE) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return Fail();
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return ERROR_SUCCESS;
  }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  WellKnownSid system_{WinLocalSystemSid};
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// --- What a handle names.

std::int64_t UnixNanoseconds(const FILETIME& time) {
  // FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - 116444736000000000LL) * 100;
}

bool IsLink(DWORD attributes, DWORD tag) {
  // Symbolic links and junctions name another file; other reparse points
  // (deduplicated or cloud files) are the file itself.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

Error Describe(HANDLE handle, FileInfo* info) {
  *info = FileInfo{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    info->kind = FileKind::kOther;  // a device, a pipe, the console
    return ERROR_SUCCESS;
  }
  BY_HANDLE_FILE_INFORMATION file{};
  if (!::GetFileInformationByHandle(handle, &file)) return Fail();
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) tag.ReparseTag = 0;
  const bool folder = (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->kind = IsLink(file.dwFileAttributes, tag.ReparseTag) ? FileKind::kLink
               : folder                                      ? FileKind::kFolder
                                                             : FileKind::kFile;
  info->size = folder ? 0 : (static_cast<std::uint64_t>(file.nFileSizeHigh) << 32) | file.nFileSizeLow;
  FILE_STANDARD_INFO standard{};
  info->allocated = ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)
                        ? static_cast<std::uint64_t>(standard.AllocationSize.QuadPart)
                        : info->size;
  info->modifiedNs = UnixNanoseconds(file.ftLastWriteTime);
  // The change time (of the content or the record) that no caller can set.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
    info->changedNs = (basic.ChangeTime.QuadPart - 116444736000000000LL) * 100;
  info->device = file.dwVolumeSerialNumber;
  info->index = (static_cast<std::uint64_t>(file.nFileIndexHigh) << 32) | file.nFileIndexLow;
  info->mode = folder ? 0700 : (file.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400 : 0600;
  DescribeSecurity(handle, info);
  return ERROR_SUCCESS;
}

// What a path names when no handle to it can be had (a file another process
// holds without sharing): the directory entry's attributes, no identity.
Error DescribeEntry(const std::wstring& path, FileInfo* info) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return Fail();
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->kind = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileKind::kOther
               : folder                                                    ? FileKind::kFolder
                                                                           : FileKind::kFile;
  info->size = folder ? 0 : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info->allocated = info->size;
  info->modifiedNs = UnixNanoseconds(data.ftLastWriteTime);
  info->mode = folder ? 0700 : (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400 : 0600;
  return ERROR_SUCCESS;
}

bool IsReparsePoint(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsFolder(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A handle for looking at a path (its info, its owner), which every open of
// the interface can share. READ_CONTROL is asked where it is granted, for
// the owner and the DACL.
HANDLE OpenToLook(const std::wstring& path, bool followLinks) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle =
      ::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
    handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  return handle;
}

// The open of Open and OpenStream: a handle of the caller's, or an error.
Error OpenHandle(const std::string& path, const OpenOptions& options, HANDLE* opened) {
  *opened = INVALID_HANDLE_VALUE;
  std::wstring wide;
  if (const Error e = WidePath(path, &wide); e != ERROR_SUCCESS) return e;
  DWORD access = 0;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = options.noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  bool truncate = false;
  if (options.folder) {
    access = GENERIC_READ;
    flags |= FILE_FLAG_BACKUP_SEMANTICS;
  } else {
    switch (options.access) {
      case Access::kRead: access = GENERIC_READ; break;
      // The file's own info and lock need its attributes, whatever the access.
      case Access::kWrite: access = GENERIC_WRITE | FILE_READ_ATTRIBUTES; break;
      case Access::kReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    }
    switch (options.create) {
      case Create::kOpenExisting: disposition = OPEN_EXISTING; break;
      case Create::kCreateNew: disposition = CREATE_NEW; break;
      case Create::kOpenOrCreate: disposition = OPEN_ALWAYS; break;
      case Create::kTruncateOrCreate:
        // A link in the way must be refused untouched: the open that refuses
        // it must not have emptied it first, so the emptying comes after.
        disposition = options.noFollow ? OPEN_ALWAYS : CREATE_ALWAYS;
        truncate = options.noFollow;
        break;
    }
    flags |= (options.createMode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  }
  // Shared for everything, delete too, so that a file open here can still be
  // replaced or removed by name, as on POSIX. Not inherited by children.
  HANDLE handle = ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail();
  OwnedHandle owned(handle);
  if (options.noFollow && IsReparsePoint(handle)) return Fail(ERROR_CANT_RESOLVE_FILENAME);
  if (options.folder && !IsFolder(handle)) return Fail(ERROR_DIRECTORY);
  if (!options.folder && IsFolder(handle)) return Fail(ERROR_ACCESS_DENIED);
  if (truncate) {
    FILE_END_OF_FILE_INFO end{};
    if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) return Fail();
  }
  *opened = owned.release();
  return ERROR_SUCCESS;
}

}  // namespace

// --- File

File::~File() { Close(); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = std::exchange(other.native_, kNone);
  }
  return *this;
}

void File::Close() {
  if (native_ != kNone) ::CloseHandle(Handle(native_));
  native_ = kNone;
}

Error File::ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t* done) const {
  *done = 0;
  while (*done < size) {
    // The offset rides in the OVERLAPPED of a synchronous handle: no shared
    // position is read, so threads do not race on one.
    OVERLAPPED at{};
    const std::uint64_t position = offset + *done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - *done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(Handle(native_), static_cast<char*>(data) + *done, chunk, &got, &at)) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_HANDLE_EOF) break;
      return Fail(e);
    }
    if (got == 0) break;
    *done += got;
  }
  return ERROR_SUCCESS;
}

Error File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(Handle(native_), static_cast<const char*>(data) + done, chunk, &put, &at)) return Fail();
    if (put == 0) return Fail(ERROR_WRITE_FAULT);  // never loop on a write that takes nothing
    done += put;
  }
  return ERROR_SUCCESS;
}

Error File::Info(FileInfo* info) const { return Describe(Handle(native_), info); }

Error File::Size(std::uint64_t* size) const {
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(Handle(native_), &length)) return Fail();
  *size = static_cast<std::uint64_t>(length.QuadPart);
  return ERROR_SUCCESS;
}

Error File::Truncate(std::uint64_t size) const {
  std::uint64_t now = 0;
  if (const Error e = Size(&now); e != ERROR_SUCCESS) return e;
  if (size > now) {
    // Sparse first, so that the grown part holds no space (NTFS); a volume
    // that has no sparse files (FAT) fills it with zeros instead.
    DWORD unused = 0;
    ::DeviceIoControl(Handle(native_), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(Handle(native_), FileEndOfFileInfo, &end, sizeof end) ? ERROR_SUCCESS
                                                                                             : Fail();
}

Error File::Sync() const {
  if (::FlushFileBuffers(Handle(native_))) return ERROR_SUCCESS;
  const DWORD e = ::GetLastError();
  // A handle without write access (a folder, a file opened to read) has
  // written nothing to flush, and Windows refuses to flush through it.
  return e == ERROR_ACCESS_DENIED ? ERROR_SUCCESS : Fail(e);
}

Error File::MakePrivate() const { return ERROR_SUCCESS; }  // the private folder's ACL is inherited

Error File::SetMode(std::uint32_t mode) const {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(Handle(native_), FileBasicInfo, &basic, sizeof basic)) return Fail();
  DWORD attributes = basic.FileAttributes;
  attributes = (mode & 0200) != 0 ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY} : attributes | FILE_ATTRIBUTE_READONLY;
  basic = FILE_BASIC_INFO{};  // zero times: left as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (::SetFileInformationByHandle(Handle(native_), FileBasicInfo, &basic, sizeof basic)) return ERROR_SUCCESS;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return Fail();
  // A handle opened to read may not write attributes; a second one of the
  // same file may, as fchmod does on POSIX for the owner.
  OwnedHandle writable = Own(::ReOpenFile(Handle(native_), FILE_WRITE_ATTRIBUTES, kShareAll, 0));
  if (!writable) return Fail();
  return ::SetFileInformationByHandle(writable.get(), FileBasicInfo, &basic, sizeof basic) ? ERROR_SUCCESS : Fail();
}

Error File::TryLock(bool* taken) const {
  *taken = false;
  // Windows locks are mandatory for the bytes they cover: a lock on the data
  // would stop every other handle reading it (the holder's note that a
  // refused process reads). The lock is on one byte far past any data, so it
  // claims the file as flock does and blocks nothing.
  constexpr std::uint64_t kLockByte = 0x7FFFFFFFFFFFFFFEull;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kLockByte);
  at.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
  if (::LockFileEx(Handle(native_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    *taken = true;
    return ERROR_SUCCESS;
  }
  const DWORD e = ::GetLastError();
  return e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? ERROR_SUCCESS : Fail(e);
}

Error File::DataRanges(std::vector<std::pair<std::uint64_t, std::uint64_t>>* ranges) const {
  ranges->clear();
  std::uint64_t size = 0;
  if (const Error e = Size(&size); e != ERROR_SUCCESS) return e;
  if (size == 0) return ERROR_SUCCESS;
  FILE_ALLOCATED_RANGE_BUFFER query{};
  query.FileOffset.QuadPart = 0;
  query.Length.QuadPart = static_cast<LONGLONG>(size);
  FILE_ALLOCATED_RANGE_BUFFER found[64];
  for (;;) {
    DWORD bytes = 0;
    const bool whole = ::DeviceIoControl(Handle(native_), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, found,
                                         sizeof found, &bytes, nullptr) != FALSE;
    if (!whole && ::GetLastError() != ERROR_MORE_DATA) {
      // A volume or a system that cannot tell: all of it is data.
      ranges->assign(1, {0, size});
      return ERROR_SUCCESS;
    }
    const std::size_t count = bytes / sizeof found[0];
    for (std::size_t i = 0; i < count; ++i) {
      const auto start = static_cast<std::uint64_t>(found[i].FileOffset.QuadPart);
      const std::uint64_t end = std::min(size, start + static_cast<std::uint64_t>(found[i].Length.QuadPart));
      if (start < end) ranges->emplace_back(start, end - start);
    }
    if (whole || count == 0) break;
    const std::uint64_t next = ranges->empty() ? size : ranges->back().first + ranges->back().second;
    if (next >= size) break;
    query.FileOffset.QuadPart = static_cast<LONGLONG>(next);
    query.Length.QuadPart = static_cast<LONGLONG>(size - next);
  }
  return ERROR_SUCCESS;
}

// --- Paths

Error Open(const std::string& path, const OpenOptions& options, File* file) {
  file->Close();
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (const Error e = OpenHandle(path, options, &handle); e != ERROR_SUCCESS) return e;
  *file = File::Adopt(Native(handle));
  return ERROR_SUCCESS;
}

namespace {

int ErrnoOfCode(DWORD code);

std::FILE* MakeStream(const std::string& path, const char* mode, Error* error) {
  *error = ERROR_SUCCESS;
  OpenOptions options;
  bool append = false;
  bool update = false;
  bool exclusive = false;
  const char kind = mode != nullptr ? mode[0] : '\0';
  if (kind != 'r' && kind != 'w' && kind != 'a') {
    *error = Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  for (const char* c = mode + 1; *c != '\0'; ++c) {
    if (*c == '+') {
      update = true;
    } else if (*c == 'x') {
      exclusive = true;
    } else if (*c != 'b' && *c != 't' && *c != 'e') {  // 't' too is binary here; 'e' is the default
      *error = Fail(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  options.access = update ? Access::kReadWrite : kind == 'r' ? Access::kRead : Access::kWrite;
  options.create = kind == 'r'                ? Create::kOpenExisting
                   : kind == 'a'              ? Create::kOpenOrCreate
                   : exclusive ? Create::kCreateNew
                               : Create::kTruncateOrCreate;
  append = kind == 'a';
  // The file is opened here rather than by _wfopen, so that it shares
  // deletion as every other open of the interface does, and "x" works with
  // any C runtime; the stream then takes the handle over, in binary mode.
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (const Error e = OpenHandle(path, options, &handle); e != ERROR_SUCCESS) {
    *error = e;
    return nullptr;
  }
  int flags = _O_BINARY | _O_NOINHERIT;
  if (options.access == Access::kRead) flags |= _O_RDONLY;
  if (append) flags |= _O_APPEND;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    ::CloseHandle(handle);
    *error = Fail(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  char streamMode[4] = {kind, update ? '+' : 'b', update ? 'b' : '\0', '\0'};
  std::FILE* stream = ::_fdopen(fd, streamMode);
  if (stream == nullptr) {
    ::_close(fd);  // closes the handle too
    *error = Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return stream;
}

}  // namespace

std::FILE* OpenStream(const std::string& path, const char* mode, Error* error) {
  std::FILE* stream = MakeStream(path, mode, error);
  // As fopen does: a failure sets errno, which the callers of C streams read.
  if (stream == nullptr) errno = ErrnoOfCode(*error);
  return stream;
}

Error Stat(const std::string& path, FileInfo* info, bool followLinks) {
  *info = FileInfo{};
  std::wstring wide;
  if (const Error e = WidePath(path, &wide); e != ERROR_SUCCESS) return e;
  OwnedHandle handle = Own(OpenToLook(wide, followLinks));
  if (!handle) {
    const DWORD e = ::GetLastError();
    // Held by another process without sharing (the page file): what the
    // folder's entry says is still known.
    if (e == ERROR_SHARING_VIOLATION && DescribeEntry(wide, info) == ERROR_SUCCESS) return ERROR_SUCCESS;
    return Fail(e);
  }
  return Describe(handle.get(), info);
}

Error MakeFolder(const std::string& path, std::uint32_t mode) {
  std::wstring wide;
  if (const Error e = WidePath(path, &wide); e != ERROR_SUCCESS) return e;
  if ((mode & 077) == 0) {
    // Nobody else's bits: the folder gets an ACL of the user's alone.
    PrivateSecurity security;
    if (const Error e = security.Make(); e != ERROR_SUCCESS) return e;
    return ::CreateDirectoryW(wide.c_str(), security.Attributes()) ? ERROR_SUCCESS : Fail();
  }
  return ::CreateDirectoryW(wide.c_str(), nullptr) ? ERROR_SUCCESS : Fail();
}

Error RemoveFolder(const std::string& path) {
  std::wstring wide;
  if (const Error e = WidePath(path, &wide); e != ERROR_SUCCESS) return e;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail();
  // A link to a file is removed as a file; a folder link (a directory
  // symbolic link, a junction) by RemoveDirectoryW, which removes the link
  // and never what it leads to.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return ::DeleteFileW(wide.c_str()) ? ERROR_SUCCESS : Fail();
  return ::RemoveDirectoryW(wide.c_str()) ? ERROR_SUCCESS : Fail();
}

Error RemoveFile(const std::string& path) {
  std::wstring wide;
  if (const Error e = WidePath(path, &wide); e != ERROR_SUCCESS) return e;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return ::RemoveDirectoryW(wide.c_str()) ? ERROR_SUCCESS : Fail();  // a folder link itself
  if (::DeleteFileW(wide.c_str())) return ERROR_SUCCESS;
  const DWORD e = ::GetLastError();
  // POSIX removes a read-only file from a folder the user may write; Windows
  // wants the attribute off first. It is put back when the removal still fails.
  if (e != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Fail(e);
  if (!::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return Fail(e);
  if (::DeleteFileW(wide.c_str())) return ERROR_SUCCESS;
  const DWORD again = ::GetLastError();
  ::SetFileAttributesW(wide.c_str(), attributes);
  return Fail(again);
}

namespace {

// Windows 10's rename with flags (FILE_RENAME_INFO with its Flags word, and
// its class); the headers of this compiler hide them behind a version test
// that no _WIN32_WINNT value passes.
struct RenameInfoEx {
  DWORD flags;
  HANDLE rootDirectory;
  DWORD fileNameLength;
  WCHAR fileName[1];
};
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

}  // namespace

Error Replace(const std::string& from, const std::string& to) {
  std::wstring wideFrom;
  std::wstring wideTo;
  if (const Error e = WidePath(from, &wideFrom); e != ERROR_SUCCESS) return e;
  if (const Error e = WidePath(to, &wideTo); e != ERROR_SUCCESS) return e;
  if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return ERROR_SUCCESS;
  const DWORD e = ::GetLastError();
  if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) return Fail(e);
  // A target that is still open refuses the classic rename; Windows 10's
  // POSIX rename replaces it as rename(2) does (NTFS). Where that is not
  // there either, the first refusal stands, both files untouched.
  OwnedHandle source = Own(::CreateFileW(wideFrom.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!source) return Fail(e);
  const DWORD needed = ::GetFullPathNameW(wideTo.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return Fail(e);
  std::wstring target(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wideTo.c_str(), needed, target.data(), nullptr);
  if (length == 0 || length >= needed) return Fail(e);
  target.resize(length);
  // The name as the file system takes it, past any length limit; the call
  // turns the \\?\ form into the system's own.
  if (target.rfind(L"\\\\?\\", 0) != 0)
    target = target.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + target.substr(2) : L"\\\\?\\" + target;
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + nameBytes, 0);
  auto* rename = reinterpret_cast<RenameInfoEx*>(buffer.data());
  rename->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  rename->rootDirectory = nullptr;
  rename->fileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->fileName, target.data(), nameBytes);
  if (!::SetFileInformationByHandle(source.get(), kFileRenameInfoEx, rename, static_cast<DWORD>(buffer.size())))
    return Fail(e);
  return ERROR_SUCCESS;
}

Error ListFolder(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  std::wstring wide;
  if (const Error e = WidePath(path, &wide); e != ERROR_SUCCESS) return e;
  const std::wstring folder = wide;
  if (wide.back() != L'\\') wide += L'\\';
  wide += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    // A drive's root folder has no "." or "..": empty, not missing.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (e == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return ERROR_SUCCESS;
    return Fail(e);
  }
  DWORD e = ERROR_SUCCESS;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names->push_back(ToUtf8(name));
  } while (::FindNextFileW(search, &found));
  e = ::GetLastError();
  ::FindClose(search);
  if (e != ERROR_NO_MORE_FILES) {
    names->clear();
    return Fail(e);
  }
  return ERROR_SUCCESS;
}

Error RealPath(const std::string& path, std::string* real) {
  std::wstring wide;
  if (const Error e = WidePath(path, &wide); e != ERROR_SUCCESS) return e;
  OwnedHandle handle = Own(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return Fail();
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle.get(), final.data(), static_cast<DWORD>(final.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return Fail();
    if (length < final.size()) {
      final.resize(length);
      break;
    }
    final.assign(length + 1, L'\0');  // the size it needs, with its terminator
  }
  *real = FromSystemPath(final);
  return ERROR_SUCCESS;
}

namespace {

// The reparse data of a symbolic link or a junction, as the file system
// keeps it (the driver kit's REPARSE_DATA_BUFFER; user mode has no header).
struct LinkReparseData {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
};

}  // namespace

Error ReadLink(const std::string& path, std::string* target) {
  std::wstring wide;
  if (const Error e = WidePath(path, &wide); e != ERROR_SUCCESS) return e;
  OwnedHandle handle = Own(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return Fail();
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD bytes = 0;
  if (!::DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &bytes, nullptr))
    return Fail();
  LinkReparseData data{};
  if (bytes < sizeof data) return Fail(ERROR_NOT_A_REPARSE_POINT);
  std::memcpy(&data, buffer.data(), sizeof data);
  // A symbolic link has a flags word before its names; a junction has not.
  std::size_t names = sizeof data;
  if (data.tag == IO_REPARSE_TAG_SYMLINK)
    names += sizeof(ULONG);
  else if (data.tag != IO_REPARSE_TAG_MOUNT_POINT)
    return Fail(ERROR_NOT_A_REPARSE_POINT);
  const bool print = data.printLength != 0;
  const std::size_t offset = names + (print ? data.printOffset : data.substituteOffset);
  const std::size_t length = print ? data.printLength : data.substituteLength;
  if (offset + length > bytes || length % sizeof(wchar_t) != 0) return Fail(ERROR_INVALID_DATA);
  std::wstring written(length / sizeof(wchar_t), L'\0');
  std::memcpy(written.data(), buffer.data() + offset, length);
  if (!print && written.rfind(L"\\??\\", 0) == 0) written = written.substr(4);
  *target = ToUtf8(written);
  return ERROR_SUCCESS;
}

Error SetModifiedTime(const std::string& path, std::time_t when) {
  std::wstring wide;
  if (const Error e = WidePath(path, &wide); e != ERROR_SUCCESS) return e;
  OwnedHandle handle = Own(::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return Fail();
  const std::int64_t ticks = static_cast<std::int64_t>(when) * 10000000LL + 116444736000000000LL;
  if (ticks < 0) return Fail(ERROR_INVALID_PARAMETER);
  FILETIME time{};
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks));
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  // As utimes does: the last access too.
  return ::SetFileTime(handle.get(), nullptr, &time, &time) ? ERROR_SUCCESS : Fail();
}

Error SetMode(const std::string& path, std::uint32_t mode) {
  std::wstring wide;
  if (const Error e = WidePath(path, &wide); e != ERROR_SUCCESS) return e;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail();
  DWORD wanted = (mode & 0200) != 0 ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY} : attributes | FILE_ATTRIBUTE_READONLY;
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesW(wide.c_str(), wanted) ? ERROR_SUCCESS : Fail();
}

bool MayReadAndWrite(const std::string& path) {
  std::wstring wide;
  if (WidePath(path, &wide) != ERROR_SUCCESS) return false;
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Another process holds it unshared: the user's rights are not in question.
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
  }
  ::CloseHandle(handle);
  return true;
}

std::string TempFolder() {
  std::wstring path(MAX_PATH + 1, L'\0');
  DWORD length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
  if (length > path.size()) {
    path.assign(length, L'\0');
    length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
  }
  if (length == 0 || length > path.size()) return {};
  path.resize(length);
  // No separator at the end, but a drive's root keeps its own ("C:\").
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return ToUtf8(path);
}

std::string ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return FromSystemPath(path);
    }
    if (path.size() >= 32768) return {};  // longer than any path can be
    path.assign(path.size() * 2, L'\0');
  }
}

namespace {

// The user's name as a part of a file name: characters that no file name may
// hold are replaced (Windows keeps them out of user names anyway).
std::string UserFolderName() {
  wchar_t name[257] = {};
  DWORD size = 257;
  std::wstring user = ::GetUserNameW(name, &size) && size > 1 ? std::wstring(name, size - 1) : L"user";
  for (wchar_t& c : user) {
    if (c < 0x20 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr) c = L'_';
  }
  while (!user.empty() && (user.back() == L'.' || user.back() == L' ')) user.pop_back();
  if (user.empty()) user = L"user";
  return "kivo-" + ToUtf8(user);
}

}  // namespace

Error PrivateFolder(std::string* path) { return PrivateFolderIn(TempFolder(), path); }

Error PrivateFolderIn(const std::string& base, std::string* path) {
  const std::string name = UserFolderName();
  std::string real;
  if (const Error e = RealPath(base, &real); e != ERROR_SUCCESS) {
    *path = base + "\\" + name;
    return e;
  }
  if (real.empty() || real.back() != '\\') real += '\\';
  *path = real + name;
  const Error made = MakeFolder(*path, 0700);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return made;
  std::wstring wide;
  if (const Error e = WidePath(*path, &wide); e != ERROR_SUCCESS) return e;
  // The handle, not the name, is checked, and a link is looked at itself: a
  // reparse point or a file in the folder's place is never used.
  OwnedHandle folder = Own(OpenToLook(wide, false));
  if (!folder) return Fail();
  if (IsReparsePoint(folder.get()) || !IsFolder(folder.get())) return Fail(ERROR_ACCESS_DENIED);
  FileInfo info;
  if (const Error e = Describe(folder.get(), &info); e != ERROR_SUCCESS) return e;
  // Someone else's, or open to others: never used.
  if (!info.ownedByUser || !info.privateToUser) return Fail(ERROR_ACCESS_DENIED);
  return ERROR_SUCCESS;
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  ::localtime_s(&local, &when);
  return local;
}

std::uint32_t ProcessId() { return ::GetCurrentProcessId(); }

std::string ProcessNamespace() { return {}; }  // one namespace of process ids

bool ProcessRuns(std::uint32_t id) {
  if (id == 0) return false;
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) {
    // There, but not ours to look at (another user's, a protected one).
    return ::GetLastError() == ERROR_ACCESS_DENIED;
  }
  // An ended process whose handle someone still holds keeps its id: only
  // its state tells (an exit code could be STILL_ACTIVE's 259 by chance).
  const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return runs;
}

std::string LastErrorText() {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, tLastError,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  // As strerror's: one line, no full stop.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                              message.back() == L'.'))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(tLastError);
  return ToUtf8(message);
}

// os_error.h: the errno closest to the last failure's code, and the C
// library's words for an errno value.
namespace {

// The system's codes as the C library maps them (its _dosmaperr), for the
// failures file calls give; any other is an input/output error.
int ErrnoOfCode(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_NEGATIVE_SEEK: return EINVAL;
    case ERROR_BUSY: return EBUSY;
    default: return EIO;
  }
}

}  // namespace

int LastErrorNumber() { return ErrnoOfCode(tLastError); }

std::string ErrorNumberText(int number) {
  char buffer[256] = {};
  if (::strerror_s(buffer, sizeof buffer, number) != 0 || buffer[0] == '\0') return "error " + std::to_string(number);
  return buffer;
}

bool UserIsSuperuser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated != 0;
  ::CloseHandle(token);
  return elevated;
}

}  // namespace plat::os

namespace plat {

// files.h: the private folder of a given user. Windows has no user ids: the
// folder is the running user's, as its owner SID says.
std::uint32_t PrivateFolderIn(const std::string& base, unsigned uid, std::string* path);
std::uint32_t PrivateFolderIn(const std::string& base, unsigned /*uid*/, std::string* path) {
  return os::PrivateFolderIn(base, path);
}

}  // namespace plat
