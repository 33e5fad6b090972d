// A registry hive that is the system's own registry (Windows): one of its
// predefined roots, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE. Paths are
// normalized as in every hive ('/' is a separator, empty parts dropped), so
// the program's keys are the same keys as on the other machines; names keep
// their case and compare without it, as the registry does itself. REG_SZ
// data is stored as the program gives it: wchar_t is 16 bits on Windows, so
// that is the registry's own UTF-16 text. The system keeps its own locks,
// so the hive holds none.
#pragma once

#include "platform/os/os_registry.h"
#include "platform/registry_hive.h"

namespace plat {

class SystemHive : public RegistryHive {
 public:
  explicit SystemHive(os::RegistryRoot root) : root_(root) {}

  LONG CreateKey(std::wstring_view path, bool* created) override;
  LONG OpenKey(std::wstring_view path) override;
  LONG SetValue(std::wstring_view path, std::wstring_view name, DWORD type, const BYTE* data,
                DWORD size) override;
  LONG QueryValue(std::wstring_view path, std::wstring_view name, RegistryValue* value) override;
  LONG DeleteValue(std::wstring_view path, std::wstring_view name) override;
  LONG DeleteKey(std::wstring_view path) override;
  // Every key under the root is too many to list: only the subkeys of a
  // key and its values are asked of this hive.
  std::vector<std::wstring> KeyPaths() override { return {}; }
  std::vector<std::wstring> SubKeys(std::wstring_view path) override;
  std::vector<std::wstring> ValueNames(std::wstring_view path) override;

 private:
  os::RegistryRoot root_;
};

}  // namespace plat
