// The registry calls the program makes. The two predefined roots are the
// current machine's per-user and machine-wide hives (platform/machine.h).
// Changing the machine-wide hive needs administrator rights, as on Windows.
#pragma once

#include "platform/win_types.h"
#include "platform/registry_hive.h"

namespace plat {

using HKEY = struct RegistryKeyTag*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// RegOpenKeyW opens with full access, as Windows does.
LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES attributes, PHKEY result,
                     DWORD* disposition);
// data null: only the size is reported. A buffer too small: ERROR_MORE_DATA
// with the size needed.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
// The name of the index-th direct subkey (in the order of their lower-case
// names) with its length in nameSize (without the terminator; in: the room in
// characters, terminator included). ERROR_NO_MORE_ITEMS past the last one,
// ERROR_MORE_DATA when the name does not fit. Classes and times are not kept:
// keyClass, classSize and lastWriteTime must be null.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved, LPSTR keyClass,
                   DWORD* classSize, void* lastWriteTime);
LONG RegCloseKey(HKEY key);

}  // namespace plat
