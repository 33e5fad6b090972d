/*
 * Carries out the hive operations through the os:: registry calls, under the one root fixed at
 * construction. Paths pass through NormalizePath before they reach a call, so different spellings
 * of one path lead to the same key. The results come back as LONG error codes, a few of them
 * changed or decided here.
 */
#include "platform/system_hive.h"

#include <algorithm>

namespace plat {

LONG SystemHive::CreateKey(std::wstring_view path, bool* created) {
  bool made = false;
  const auto error = os::CreateRegistryKey(root_, NormalizePath(path), &made);
  // A failed call reports false, whatever it left in made.
  if (created) *created = error == ERROR_SUCCESS && made;
  return static_cast<LONG>(error);
}

LONG SystemHive::OpenKey(std::wstring_view path) {
  return static_cast<LONG>(os::OpenRegistryKey(root_, NormalizePath(path)));
}

LONG SystemHive::SetValue(std::wstring_view path, std::wstring_view name, DWORD type, const BYTE* data,
                          DWORD size) {
  // Null data is written as an empty value, even when the caller passes a size above 0.
  const auto error = os::SetRegistryValue(root_, NormalizePath(path), name, type, data, data ? size : 0);
  // As in every hive: a value goes only into a key that is there.
  return static_cast<LONG>(error == ERROR_FILE_NOT_FOUND ? ERROR_BADKEY : error);
}

LONG SystemHive::QueryValue(std::wstring_view path, std::wstring_view name, RegistryValue* value) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  const auto error = os::QueryRegistryValue(root_, NormalizePath(path), name, &type, &data);
  // The caller's record is written only after success; with a null value the call merely tests
  // that the value exists.
  if (error != ERROR_SUCCESS) return static_cast<LONG>(error);
  if (value) {
    // The name as created is the registry's to keep; the caller's spelling
    // names the same value.
    value->name = std::wstring(name);
    value->type = type;
    value->data = std::move(data);
  }
  return ERROR_SUCCESS;
}

LONG SystemHive::DeleteValue(std::wstring_view path, std::wstring_view name) {
  return static_cast<LONG>(os::DeleteRegistryValue(root_, NormalizePath(path), name));
}

LONG SystemHive::DeleteKey(std::wstring_view path) {
  // Normalized before the test for empty, so a path of separators alone, such as "//", is refused
  // as the root too.
  const std::wstring normal = NormalizePath(path);
  if (normal.empty()) return ERROR_ACCESS_DENIED;  // never the root itself
  if (os::OpenRegistryKey(root_, normal) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  // A key that still has subkeys is refused, so a caller must delete a tree from the leaves up.
  if (!os::RegistrySubKeys(root_, normal).empty()) return ERROR_ACCESS_DENIED;
  return static_cast<LONG>(os::DeleteRegistryKey(root_, normal));
}

std::vector<std::wstring> SystemHive::SubKeys(std::wstring_view path) {
  std::vector<std::wstring> names = os::RegistrySubKeys(root_, NormalizePath(path));
  // The order is that of the folded names, while the names returned keep their spelling.
  std::sort(names.begin(), names.end(),
            [](const std::wstring& a, const std::wstring& b) { return Fold(a) < Fold(b); });
  return names;
}

std::vector<std::wstring> SystemHive::ValueNames(std::wstring_view path) {
  return os::RegistryValueNames(root_, NormalizePath(path));
}

}  // namespace plat
