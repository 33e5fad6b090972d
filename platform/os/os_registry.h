// The system's own registry, where the system has one (Windows): the
// predefined per-user and machine-wide roots, with key paths relative to
// them ("SOFTWARE\Orvex Computer, Inc.\Kivo"). Standard types only; error
// codes are Windows error codes (0: success, 2: no such key or value).
// Only Windows has one: the Linux host keeps its hives in files
// (registry_hive.h), so this has a Windows implementation alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::os {

enum class RegistryRoot { kCurrentUser, kLocalMachine };

// Creates the key and the keys above it; created: it was not there before.
std::uint32_t CreateRegistryKey(RegistryRoot root, std::wstring_view path, bool* created);
// Whether the key can be opened for reading.
std::uint32_t OpenRegistryKey(RegistryRoot root, std::wstring_view path);
// The data as the caller gives it (REG_SZ: wchar_t units as stored).
std::uint32_t SetRegistryValue(RegistryRoot root, std::wstring_view path, std::wstring_view name,
                               std::uint32_t type, const std::uint8_t* data, std::uint32_t size);
std::uint32_t QueryRegistryValue(RegistryRoot root, std::wstring_view path, std::wstring_view name,
                                 std::uint32_t* type, std::vector<std::uint8_t>* data);
std::uint32_t DeleteRegistryValue(RegistryRoot root, std::wstring_view path, std::wstring_view name);
// Deletes a key that has no subkeys.
std::uint32_t DeleteRegistryKey(RegistryRoot root, std::wstring_view path);
// The names of a key's direct subkeys and of its values (none for a missing key).
std::vector<std::wstring> RegistrySubKeys(RegistryRoot root, std::wstring_view path);
std::vector<std::wstring> RegistryValueNames(RegistryRoot root, std::wstring_view path);

}  // namespace plat::os
