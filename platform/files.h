// Files, folders and devices through handles. Paths accept '\' and '/' as
// separators. Names beginning "\\.\" or "\\?\" are devices and are opened on
// the current machine (platform/machine.h); every other name is a host file.
#pragma once

#include <cstdio>
#include <string>

#include "platform/win_types.h"

namespace plat {

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile);

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD* read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, DWORD* written, LPOVERLAPPED overlapped);
// Overlapped write on a handle opened with FILE_FLAG_OVERLAPPED, at the
// position the OVERLAPPED record gives. The completion routine runs on the
// calling thread during a later alertable wait.
BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE completion);
BOOL CancelIo(HANDLE file);
DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method);
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                     DWORD outSize, DWORD* returned, LPOVERLAPPED overlapped);

// Security attributes that give a new folder to the current user alone (its
// Windows counterpart: a descriptor whose access list names only the owner).
LPSECURITY_ATTRIBUTES OwnerOnlySecurity();

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
// Removes an empty folder; a symbolic link is removed itself, never its target.
BOOL RemoveDirectoryA(LPCSTR path);
// Deletes a file or a symbolic link (not what it points to).
BOOL DeleteFileA(LPCSTR path);
// Only the read-only bit has a meaning here: set, the owner loses write
// permission; clear (FILE_ATTRIBUTE_NORMAL), the owner gets it back. A
// symbolic link is refused rather than followed.
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);

// The user's temporary folder ($TMPDIR when it names a folder, else /tmp),
// ending in a separator.
// Returns the length without the terminator; when the buffer is too small,
// the length needed including it, and nothing is written.
DWORD GetTempPathA(DWORD size, LPSTR buffer);

// The user's private folder for the program's temporary files and its
// single-instance lock, so that no other user can create, replace or block
// anything in it: "kivo-<uid>" in $XDG_RUNTIME_DIR when that is an absolute
// path to a folder of the user's with mode 0700, else in the temporary folder
// above. It is made, mode 0700, when missing; when present it must be a
// folder, not a symbolic link, owned by the user, with mode 0700, or it is not
// used: ERROR_ACCESS_DENIED. path: the folder's real path (links in the base
// resolved, no separator at the end), set on failure too, so that a message
// can name it.
DWORD GetPrivateTempFolder(std::string* path);
// The same rule for a given base folder and user id (what
// GetPrivateTempFolder applies to the base it picks for the effective user).
DWORD PrivateFolderIn(const std::string& base, unsigned uid, std::string* path);

// The path of the running executable (module null) in buffer; returns its
// length, or 0 on failure. A path that does not fit is cut and terminated.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// The C library's buffered file on a path with either separator: the
// counterpart of the framework's text-file class. Null on failure, with the
// last-error value set.
std::FILE* OpenStdioFile(const std::string& path, const char* mode);
std::FILE* OpenStdioFile(const std::wstring& path, const char* mode);

}  // namespace plat
