// The registry of Windows itself, under HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE. Every call opens the key it needs and closes it on
// every path, so no key stays open between the program's calls.
#include <windows.h>

#include <string>

#include "platform/os/os_registry.h"

namespace plat::os {

namespace {

HKEY RootKey(RegistryRoot root) { return root == RegistryRoot::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// An open key, closed when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // An empty path is the root itself, which is never closed.
  std::uint32_t Open(RegistryRoot root, std::wstring_view path, REGSAM access) {
    const std::wstring sub(path);
    if (sub.empty()) {
      root_ = RootKey(root);
      return ERROR_SUCCESS;
    }
    return static_cast<std::uint32_t>(::RegOpenKeyExW(RootKey(root), sub.c_str(), 0, access, &key_));
  }
  HKEY Get() const { return key_ != nullptr ? key_ : root_; }
  HKEY* Out() { return &key_; }

 private:
  HKEY key_ = nullptr;
  HKEY root_ = nullptr;
};

}  // namespace

std::uint32_t CreateRegistryKey(RegistryRoot root, std::wstring_view path, bool* created) {
  *created = false;
  const std::wstring sub(path);
  if (sub.empty()) return ERROR_SUCCESS;  // the root is always there
  Key key;
  DWORD disposition = 0;
  const LONG error = ::RegCreateKeyExW(RootKey(root), sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_READ, nullptr, key.Out(), &disposition);
  if (error != ERROR_SUCCESS) return static_cast<std::uint32_t>(error);
  *created = disposition == REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

std::uint32_t OpenRegistryKey(RegistryRoot root, std::wstring_view path) {
  Key key;
  return key.Open(root, path, KEY_READ);
}

std::uint32_t SetRegistryValue(RegistryRoot root, std::wstring_view path, std::wstring_view name,
                               std::uint32_t type, const std::uint8_t* data, std::uint32_t size) {
  Key key;
  const std::uint32_t opened = key.Open(root, path, KEY_SET_VALUE);
  if (opened != ERROR_SUCCESS) return opened;
  const std::wstring value(name);
  return static_cast<std::uint32_t>(::RegSetValueExW(key.Get(), value.c_str(), 0, type, data, size));
}

std::uint32_t QueryRegistryValue(RegistryRoot root, std::wstring_view path, std::wstring_view name,
                                 std::uint32_t* type, std::vector<std::uint8_t>* data) {
  Key key;
  const std::uint32_t opened = key.Open(root, path, KEY_QUERY_VALUE);
  if (opened != ERROR_SUCCESS) return opened;
  const std::wstring value(name);
  // The value may grow between asking its size and reading it: ask again
  // then, a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD kind = REG_NONE;
    DWORD size = 0;
    LONG error = ::RegQueryValueExW(key.Get(), value.c_str(), nullptr, &kind, nullptr, &size);
    if (error != ERROR_SUCCESS) return static_cast<std::uint32_t>(error);
    data->assign(size, 0);
    error = ::RegQueryValueExW(key.Get(), value.c_str(), nullptr, &kind, data->empty() ? nullptr : data->data(),
                               &size);
    if (error == ERROR_MORE_DATA) continue;
    if (error != ERROR_SUCCESS) return static_cast<std::uint32_t>(error);
    data->resize(size);
    *type = kind;
    return ERROR_SUCCESS;
  }
  return ERROR_MORE_DATA;
}

std::uint32_t DeleteRegistryValue(RegistryRoot root, std::wstring_view path, std::wstring_view name) {
  Key key;
  const std::uint32_t opened = key.Open(root, path, KEY_SET_VALUE);
  if (opened != ERROR_SUCCESS) return opened;
  const std::wstring value(name);
  return static_cast<std::uint32_t>(::RegDeleteValueW(key.Get(), value.c_str()));
}

std::uint32_t DeleteRegistryKey(RegistryRoot root, std::wstring_view path) {
  const std::wstring sub(path);
  if (sub.empty()) return ERROR_ACCESS_DENIED;
  return static_cast<std::uint32_t>(::RegDeleteKeyW(RootKey(root), sub.c_str()));
}

namespace {

// The names of a key's subkeys (values false) or values (true), as the
// registry lists them.
std::vector<std::wstring> Names(RegistryRoot root, std::wstring_view path, bool values) {
  std::vector<std::wstring> names;
  Key key;
  if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS) return names;
  // Key names have at most 255 characters, value names 16383.
  std::wstring name(values ? 16384 : 256, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    const LONG error = values ? ::RegEnumValueW(key.Get(), index, name.data(), &length, nullptr, nullptr, nullptr,
                                                nullptr)
                              : ::RegEnumKeyExW(key.Get(), index, name.data(), &length, nullptr, nullptr, nullptr,
                                                nullptr);
    if (error != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS, or the key went
    names.emplace_back(name.data(), length);
  }
  return names;
}

}  // namespace

std::vector<std::wstring> RegistrySubKeys(RegistryRoot root, std::wstring_view path) { return Names(root, path, false); }

std::vector<std::wstring> RegistryValueNames(RegistryRoot root, std::wstring_view path) {
  return Names(root, path, true);
}

}  // namespace plat::os
