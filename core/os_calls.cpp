/*
 * Forwards system calls to the platform layer and adds a wide-character formatter and small
 * helpers. The wrappers keep no state and check nothing, so results and failures are those of the
 * platform call. The helpers stand apart from them, outside the namespace.
 */
#include "core/os_calls.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/files.h"
#include "platform/sync.h"

namespace stos {

plat::HANDLE CreateFileW(plat::LPCWSTR name, plat::DWORD access, plat::DWORD share,
                         plat::LPSECURITY_ATTRIBUTES attributes, plat::DWORD disposition,
                         plat::DWORD flags, plat::HANDLE templateFile) {
  return plat::CreateFileW(name, access, share, attributes, disposition, flags, templateFile);
}

plat::HANDLE CreateEventW(plat::LPSECURITY_ATTRIBUTES attributes, plat::BOOL manualReset,
                          plat::BOOL initialState, plat::LPCWSTR name) {
  return plat::CreateEventW(attributes, manualReset, initialState, name);
}

plat::BOOL DeviceIoControl(plat::HANDLE device, plat::DWORD code, plat::LPVOID in,
                           plat::DWORD inSize, plat::LPVOID out, plat::DWORD outSize,
                           plat::DWORD* returned, plat::LPOVERLAPPED overlapped) {
  return plat::DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}

// By the Win32 contract, the completion routine runs only while the issuing thread is in an
// alertable wait, such as WaitForSingleObjectEx with alertable set. The buffer and the overlapped
// record must live until the write completes.
plat::BOOL WriteFileEx(plat::HANDLE file, plat::LPCVOID buffer, plat::DWORD size,
                       plat::LPOVERLAPPED overlapped,
                       plat::LPOVERLAPPED_COMPLETION_ROUTINE completion) {
  return plat::WriteFileEx(file, buffer, size, overlapped, completion);
}

plat::DWORD WaitForSingleObjectEx(plat::HANDLE object, plat::DWORD milliseconds,
                                  plat::BOOL alertable) {
  return plat::WaitForSingleObjectEx(object, milliseconds, alertable);
}

// The plat:: qualifier is needed: without it the name would find this wrapper and call itself.
plat::BOOL SetEvent(plat::HANDLE event) { return plat::SetEvent(event); }

plat::BOOL ResetEvent(plat::HANDLE event) { return plat::ResetEvent(event); }

plat::BOOL CancelIo(plat::HANDLE file) { return plat::CancelIo(file); }

}  // namespace stos

std::wstring StFormat(const wchar_t* format, ...) {
  if (format == nullptr) return {};
  std::vector<wchar_t> buffer(256);
  for (;;) {
    va_list args;
    // Restarted on every pass, because vswprintf uses up the argument list.
    va_start(args, format);
    const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n >= 0 && static_cast<std::size_t>(n) < buffer.size()) return std::wstring(buffer.data(), static_cast<std::size_t>(n));
    // vswprintf does not say how much room it needs: grow and try again, up
    // to a bound past which the format itself is at fault.
    if (buffer.size() >= (std::size_t{1} << 20)) return {};
    // Sizes run 256, 1024, 4096 and so on to 1048576 characters. A conversion error also returns a
    // negative count, so it passes through every size before the empty result.
    buffer.resize(buffer.size() * 4);
  }
}

std::uint32_t StMax(std::uint32_t a, std::uint32_t b) { return a > b ? a : b; }

// The size is in bytes; a null buffer or a zero size does nothing.
void StZeroMemory(void* buffer, std::size_t size) {
  if (buffer != nullptr && size != 0) std::memset(buffer, 0, size);
}

// Works on its own copy and changes only the space character, so "A B" gives "A_B" while tabs
// stay.
std::string StBlanksToUnderscores(std::string text) {
  for (char& c : text) {
    if (c == ' ') c = '_';
  }
  return text;
}
