/*
 * Turns an error code into a fixed English sentence with a single switch and keeps no state of its
 * own. It neither reads nor changes the last error; the caller passes the code in. A code without
 * a case still gets a text, so the result is never empty and the caller is never told that the
 * code was unknown.
 */
#include "platform/system_message.h"

namespace plat {

// The meaning of each code as a Linux user reads it (in the words of the C
// library's error texts), not the Windows system's wording.
std::wstring FormatSystemMessage(DWORD code) {
  switch (code) {
    // Zero has a text too, so a caller that formats a code without first checking for failure
    // shows a success sentence rather than an error.
    case ERROR_SUCCESS: return L"The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return L"The device does not support this request.";
    case ERROR_FILE_NOT_FOUND: return L"No such file or device.";
    case ERROR_PATH_NOT_FOUND: return L"No such file or folder.";
    case ERROR_ACCESS_DENIED: return L"Permission denied.";
    case ERROR_INVALID_HANDLE: return L"Bad file descriptor.";
    case ERROR_NOT_ENOUGH_MEMORY: return L"Out of memory.";
    case ERROR_INVALID_DATA: return L"The data is invalid.";
    case ERROR_WRITE_PROTECT: return L"The medium is read-only.";
    case ERROR_NOT_READY: return L"No medium found: the device is not ready.";
    case ERROR_CRC: return L"The device reported a data error (checksum mismatch).";
    case ERROR_SECTOR_NOT_FOUND: return L"The device cannot find the sector asked for.";
    case ERROR_WRITE_FAULT: return L"Input/output error while writing to the device.";
    case ERROR_READ_FAULT: return L"Input/output error while reading from the device.";
    case ERROR_GEN_FAILURE: return L"The device is not working.";
    case ERROR_SHARING_VIOLATION:
      return L"The device or file is in use by another program.";
    case ERROR_NOT_SUPPORTED: return L"Operation not supported.";
    case ERROR_FILE_EXISTS: return L"The file exists.";
    case ERROR_INVALID_PARAMETER: return L"Invalid argument.";
    case ERROR_SEM_TIMEOUT: return L"The device did not answer in time.";
    case ERROR_DISK_FULL: return L"No space left on the disk.";
    case ERROR_INSUFFICIENT_BUFFER: return L"The buffer given to the system is too small.";
    case ERROR_MOD_NOT_FOUND: return L"The library file could not be found.";
    case ERROR_BAD_EXE_FORMAT: return L"The file is not a valid resource library.";
    case ERROR_BUSY: return L"Device or resource busy.";
    case ERROR_ALREADY_EXISTS: return L"The file already exists.";
    case ERROR_OPERATION_ABORTED: return L"The operation was cancelled.";
    case ERROR_IO_DEVICE: return L"Input/output error.";
    case ERROR_DEVICE_NOT_CONNECTED: return L"The device is not connected.";
    // Wait in platform/sync.cpp sets this code when, on a virtual clock, no waiting thread can
    // proceed and none has a deadline.
    case ERROR_POSSIBLE_DEADLOCK: return L"Resource deadlock avoided.";
    case ERROR_TIMEOUT: return L"The operation timed out.";
    // The number is written in decimal, so 0x4C7, which has no case above, reads "System error
    // 1223."
    default: return L"System error " + std::to_wstring(code) + L".";
  }
}

}  // namespace plat
