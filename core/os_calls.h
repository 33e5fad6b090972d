// The thin wrappers through which the device library calls the operating
// system (one per call, arguments and result passed unchanged, so that every
// device request of the library goes through one visible seam), and four
// small utilities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win_types.h"

namespace stos {

plat::HANDLE CreateFileW(plat::LPCWSTR name, plat::DWORD access, plat::DWORD share,
                         plat::LPSECURITY_ATTRIBUTES attributes, plat::DWORD disposition,
                         plat::DWORD flags, plat::HANDLE templateFile);
plat::HANDLE CreateEventW(plat::LPSECURITY_ATTRIBUTES attributes, plat::BOOL manualReset,
                          plat::BOOL initialState, plat::LPCWSTR name);
plat::BOOL DeviceIoControl(plat::HANDLE device, plat::DWORD code, plat::LPVOID in,
                           plat::DWORD inSize, plat::LPVOID out, plat::DWORD outSize,
                           plat::DWORD* returned, plat::LPOVERLAPPED overlapped);
plat::BOOL WriteFileEx(plat::HANDLE file, plat::LPCVOID buffer, plat::DWORD size,
                       plat::LPOVERLAPPED overlapped,
                       plat::LPOVERLAPPED_COMPLETION_ROUTINE completion);
plat::DWORD WaitForSingleObjectEx(plat::HANDLE object, plat::DWORD milliseconds,
                                  plat::BOOL alertable);
plat::BOOL SetEvent(plat::HANDLE event);
plat::BOOL ResetEvent(plat::HANDLE event);
plat::BOOL CancelIo(plat::HANDLE file);

}  // namespace stos

// Formats in the manner of swprintf. Note the Linux conversions: %ls is a
// wide string argument, %s a narrow one (on Windows %s is wide).
std::wstring StFormat(const wchar_t* format, ...);

std::uint32_t StMax(std::uint32_t a, std::uint32_t b);

void StZeroMemory(void* buffer, std::size_t size);

// Every blank becomes an underscore (registry key names of the device).
std::string StBlanksToUnderscores(std::string text);
