// The errno values of the host files interface's failures on Windows.
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/os/os_error.h"

namespace plat::os {

namespace {

// The system's codes as the C library maps them (its _dosmaperr), for the
// failures file calls give; any other is an input/output error.
int ErrnoOf(DWORD code) {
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

int LastErrorNumber() { return ErrnoOf(::GetLastError()); }

std::string ErrorNumberText(int number) {
  char buffer[256] = {};
  if (::strerror_s(buffer, sizeof buffer, number) != 0 || buffer[0] == '\0') return "error " + std::to_string(number);
  return buffer;
}

}  // namespace plat::os
