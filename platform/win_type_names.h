// The Windows type names of the operating-system interface, and nothing
// else: no constant, no call. A file that also sees the system's own headers
// (platform/windows/), whose constants are macros, can include this one and
// the records declared with it (storage_records.h) in any order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = int;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LANGID = std::uint16_t;
// Wide text is wchar_t (UTF-32 on Linux); it is only ever handled as text,
// never laid out in a record that the player or a file sees.
using WCHAR = wchar_t;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;
using LPCVOID = const void*;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;

using HANDLE = void*;
using HMODULE = void*;
using FARPROC = void (*)();

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

}  // namespace plat
