#include "platform/registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/text.h"

namespace plat {

namespace {

// What a handle stands for. The hive is not owned and has to outlive the handles opened on it.
struct OpenKey {
  RegistryHive* hive;
  bool machineWide;
  std::wstring path;
  REGSAM access;
};

struct KeyTable {
  std::mutex mutex;
  std::map<std::uintptr_t, OpenKey> keys;
  // Numbers rise by 4 from 0x1000 (0x1000, 0x1004, ...) and are not given out twice, so a closed
  // handle does not come to mean another key. Being multiples of 4, they also miss the predefined
  // 0x80000001 and 0x80000002.
  std::uintptr_t next = 0x1000;
};

// Allocated once and not deleted, so the table is still there for code that runs during the
// destruction of static objects.
KeyTable& Keys() {
  static KeyTable* table = new KeyTable;
  return *table;
}

// Any of these bits in a request makes it a write: KEY_READ (0x20019) has none of them, KEY_WRITE
// (0x20006) has two.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x00010000 /*DELETE*/;

// Copies the entry instead of returning a pointer, so that the table's lock is released before the
// hive is used and a concurrent RegCloseKey cannot pull the entry away.
bool Resolve(HKEY key, OpenKey* out) {
  HostServices& machine = CurrentHost();
  if (key == HKEY_CURRENT_USER) {
    *out = {&machine.UserHive(), false, L"", KEY_ALL_ACCESS};
    return true;
  }
  if (key == HKEY_LOCAL_MACHINE) {
    *out = {&machine.MachineHive(), true, L"", KEY_ALL_ACCESS};
    return true;
  }
  KeyTable& table = Keys();
  std::lock_guard guard(table.mutex);
  auto it = table.keys.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == table.keys.end()) return false;
  *out = it->second;
  return true;
}

// A null or empty subkey names the base key itself. Under a root the base is empty, and
// normalizing drops the leading backslash: "" and "Software" give "Software".
std::wstring Join(const std::wstring& base, LPCWSTR sub) {
  if (sub == nullptr || *sub == L'\0') return base;
  return RegistryHive::NormalizePath(base + L"\\" + sub);
}

HKEY Insert(OpenKey key) {
  KeyTable& table = Keys();
  std::lock_guard guard(table.mutex);
  const std::uintptr_t id = table.next;
  table.next += 4;
  table.keys.emplace(id, std::move(key));
  return reinterpret_cast<HKEY>(id);
}

// Writing under the machine-wide root needs administrator rights.
bool MayWrite(const OpenKey& key, REGSAM access) {
  if ((access & kWriteRights) == 0) return true;
  return !key.machineWide || CurrentHost().IsAdministrator();
}

// Shared ending of the value queries. The size is compared in bytes: for 6 bytes of data a buffer
// of 4 gets ERROR_MORE_DATA, *size = 6 and no partial copy.
LONG CopyOut(const std::vector<BYTE>& bytes, BYTE* data, DWORD* size) {
  const auto needed = static_cast<DWORD>(bytes.size());
  if (data == nullptr) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG OpenSubKey(HKEY key, LPCWSTR subKey, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey parent{};
  if (!Resolve(key, &parent)) return ERROR_INVALID_HANDLE;
  OpenKey child{parent.hive, parent.machineWide, Join(parent.path, subKey), access};
  // Asked before the hive is consulted, so a refused caller gets the same answer whether or not
  // the key exists.
  if (!MayWrite(child, access)) return ERROR_ACCESS_DENIED;
  const LONG error = child.hive->OpenKey(child.path);
  if (error != ERROR_SUCCESS) return error;
  *result = Insert(std::move(child));
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  return OpenSubKey(key, subKey, KEY_ALL_ACCESS, result);
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  const std::wstring wide = subKey ? Utf8ToWide(subKey) : std::wstring();
  return OpenSubKey(key, subKey ? wide.c_str() : nullptr, access, result);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey parent{};
  if (!Resolve(key, &parent)) return ERROR_INVALID_HANDLE;
  OpenKey child{parent.hive, parent.machineWide, Join(parent.path, subKey), access};
  bool created = false;
  // Creation rights are needed only when the key is not there; an existing machine-wide key can be
  // opened for reading here without administrator rights.
  if (child.hive->OpenKey(child.path) != ERROR_SUCCESS) {
    if (!MayWrite(child, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    const LONG error = child.hive->CreateKey(child.path, &created);
    if (error != ERROR_SUCCESS) return error;
  }
  // Checks the access asked for, which matters for a key that existed already.
  if (!MayWrite(child, access)) return ERROR_ACCESS_DENIED;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = Insert(std::move(child));
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  OpenKey open{};
  if (!Resolve(key, &open)) return ERROR_INVALID_HANDLE;
  RegistryValue value;
  const LONG error = open.hive->QueryValue(open.path, name ? name : L"", &value);
  if (error != ERROR_SUCCESS) return error;
  if (type) *type = value.type;
  return CopyOut(value.data, data, size);
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  OpenKey open{};
  if (!Resolve(key, &open)) return ERROR_INVALID_HANDLE;
  RegistryValue value;
  const LONG error = open.hive->QueryValue(open.path, name ? Utf8ToWide(name) : L"", &value);
  if (error != ERROR_SUCCESS) return error;
  if (type) *type = value.type;
  // Text is converted before its size is measured, so the size reported is that of the UTF-8 bytes
  // with their terminator, not that of the stored wide data.
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    // Narrow callers get narrow text, terminated.
    std::wstring wide(value.data.size() / sizeof(wchar_t), L'\0');
    if (!wide.empty()) std::memcpy(wide.data(), value.data.data(), wide.size() * sizeof(wchar_t));
    while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
    const std::string narrow = WideToUtf8(wide);
    std::vector<BYTE> bytes(narrow.begin(), narrow.end());
    bytes.push_back(0);
    return CopyOut(bytes, data, size);
  }
  return CopyOut(value.data, data, size);
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  OpenKey open{};
  if (!Resolve(key, &open)) return ERROR_INVALID_HANDLE;
  // Two separate tests: the handle must have been opened for setting values, and a machine-wide
  // key needs administrator rights at the time of the call. The second one is what stops a write
  // through the predefined machine-wide root, which resolves with full access.
  if ((open.access & KEY_SET_VALUE) == 0 || !MayWrite(open, KEY_SET_VALUE))
    return ERROR_ACCESS_DENIED;
  if (data == nullptr && size != 0) return ERROR_NOACCESS;
  return open.hive->SetValue(open.path, name ? name : L"", type, data, size);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD*, LPSTR keyClass,
                   DWORD* classSize, void* lastWriteTime) {
  if (name == nullptr || nameSize == nullptr || keyClass != nullptr || classSize != nullptr ||
      lastWriteTime != nullptr)
    return ERROR_INVALID_PARAMETER;
  OpenKey open{};
  if (!Resolve(key, &open)) return ERROR_INVALID_HANDLE;
  if ((open.access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
  if (open.hive->OpenKey(open.path) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  const std::vector<std::wstring> children = open.hive->SubKeys(open.path);
  if (index >= children.size()) return ERROR_NO_MORE_ITEMS;
  const std::string narrow = WideToUtf8(children[index]);
  if (*nameSize <= narrow.size()) {
    *nameSize = static_cast<DWORD>(narrow.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::memcpy(name, narrow.c_str(), narrow.size() + 1);
  *nameSize = static_cast<DWORD>(narrow.size());
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // The predefined roots have no table entry, so closing one changes nothing and it stays usable.
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  KeyTable& table = Keys();
  std::lock_guard guard(table.mutex);
  return table.keys.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace plat
