#include "platform/system_message.h"

namespace plat {

std::wstring FormatSystemMessage(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return L"The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return L"Incorrect function.";
    case ERROR_FILE_NOT_FOUND: return L"The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return L"The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return L"Access is denied.";
    case ERROR_INVALID_HANDLE: return L"The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return L"Not enough storage is available to process this command.";
    case ERROR_INVALID_DATA: return L"The data is invalid.";
    case ERROR_WRITE_PROTECT: return L"The media is write protected.";
    case ERROR_NOT_READY: return L"The device is not ready.";
    case ERROR_CRC: return L"Data error (cyclic redundancy check).";
    case ERROR_SECTOR_NOT_FOUND: return L"The drive cannot find the sector requested.";
    case ERROR_WRITE_FAULT: return L"The system cannot write to the specified device.";
    case ERROR_READ_FAULT: return L"The system cannot read from the specified device.";
    case ERROR_GEN_FAILURE: return L"A device attached to the system is not functioning.";
    case ERROR_SHARING_VIOLATION:
      return L"The process cannot access the file because it is being used by another process.";
    case ERROR_NOT_SUPPORTED: return L"The request is not supported.";
    case ERROR_FILE_EXISTS: return L"The file exists.";
    case ERROR_INVALID_PARAMETER: return L"The parameter is incorrect.";
    case ERROR_SEM_TIMEOUT: return L"The semaphore timeout period has expired.";
    case ERROR_DISK_FULL: return L"There is not enough space on the disk.";
    case ERROR_INSUFFICIENT_BUFFER: return L"The data area passed to a system call is too small.";
    case ERROR_MOD_NOT_FOUND: return L"The specified module could not be found.";
    case ERROR_BAD_EXE_FORMAT: return L"The file is not a valid resource library.";
    case ERROR_BUSY: return L"The requested resource is in use.";
    case ERROR_ALREADY_EXISTS: return L"Cannot create a file when that file already exists.";
    case ERROR_OPERATION_ABORTED: return L"The I/O operation has been aborted.";
    case ERROR_IO_DEVICE: return L"The request could not be performed because of an I/O device error.";
    case ERROR_DEVICE_NOT_CONNECTED: return L"The device is not connected.";
    case ERROR_POSSIBLE_DEADLOCK: return L"A potential deadlock condition has been detected.";
    case ERROR_TIMEOUT: return L"This operation returned because the timeout period expired.";
    default: return L"System error " + std::to_wstring(code) + L".";
  }
}

}  // namespace plat
