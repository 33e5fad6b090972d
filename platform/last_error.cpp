/*
 * Keeps a last-error code and a separate error detail for each thread, and translates errno values
 * into Windows error codes. Setting the code leaves the detail alone, so the two are set and read
 * independently. Taking the detail clears it, so it is delivered once.
 */
#include "platform/last_error.h"

#include <cerrno>
#include <utility>

namespace plat {

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
thread_local ErrorDetail tLastErrorDetail;
}

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD error) { tLastError = error; }

void SetLastErrorDetail(ErrorDetail detail) { tLastErrorDetail = std::move(detail); }

ErrorDetail TakeLastErrorDetail() {
  ErrorDetail detail = std::move(tLastErrorDetail);
  // A moved-from object may still hold old contents, so a fresh one is assigned.
  tLastErrorDetail = ErrorDetail{};
  return detail;
}

DWORD ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    case EBUSY: return ERROR_BUSY;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EIO: return ERROR_GEN_FAILURE;
    case ENXIO:
    case ENODEV: return ERROR_DEVICE_NOT_CONNECTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    // An errno value not listed becomes a general failure, so only 0 gives ERROR_SUCCESS.
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace plat
