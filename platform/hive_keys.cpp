// The keys and values of a hive, as every hive but the system's own keeps
// them: in a map under the hive's lock, with the hooks by which a hive kept
// in a file reads and writes it (FileHive, registry_hive.cpp).
#include <iterator>
#include <mutex>

#include "platform/registry_hive.h"

namespace plat {

// Folds only A to Z, so names that differ in the case of any other letter, such as Ä and ä, stay
// distinct. Each character maps to one character, so the length stays the same; SubKeys relies on
// this when it cuts a path. The folded text serves for lookup only, while the spelling to show is
// kept in Key::path and RegistryValue::name.
std::wstring RegistryHive::Fold(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

// Empty parts are dropped, so "\Software//Kivo\" becomes "Software\Kivo", and a path of nothing
// but separators becomes the empty path, which stands for the root.
std::wstring RegistryHive::NormalizePath(std::wstring_view path) {
  std::wstring out;
  std::wstring part;
  auto flush = [&] {
    if (part.empty()) return;
    if (!out.empty()) out.push_back(L'\\');
    out += part;
    part.clear();
  };
  for (wchar_t c : path) {
    if (c == L'\\' || c == L'/') {
      flush();
    } else {
      part.push_back(c);
    }
  }
  flush();
  return out;
}

// Creating a key that exists succeeds with *created false and without a Persist. *created turns
// true only after Persist has succeeded.
LONG RegistryHive::CreateKey(std::wstring_view path, bool* created) {
  const std::wstring normal = NormalizePath(path);
  std::lock_guard guard(mutex_);
  if (created) *created = false;
  if (!Refresh(keys_)) return ERROR_CANTWRITE;
  // Every ancestor exists as a key of its own, as in a real registry.
  bool added = false;
  std::size_t pos = 0;
  while (!normal.empty()) {
    // For "A\B\C" the prefixes are "A", "A\B" and "A\B\C". On the last turn pos is npos, and
    // substr(0, npos) yields the whole path.
    pos = normal.find(L'\\', pos);
    const std::wstring prefix = normal.substr(0, pos);
    const std::wstring folded = Fold(prefix);
    if (keys_.find(folded) == keys_.end()) {
      // Reached for missing keys only, so an existing key keeps the spelling it was first created
      // with.
      keys_[folded].path = prefix;
      added = true;
    }
    if (pos == std::wstring::npos) break;
    ++pos;
  }
  if (!added) return ERROR_SUCCESS;
  const LONG error = Persist(keys_);
  if (error != ERROR_SUCCESS) return error;
  if (created) *created = true;
  return ERROR_SUCCESS;
}

LONG RegistryHive::OpenKey(std::wstring_view path) {
  const std::wstring normal = NormalizePath(path);
  std::lock_guard guard(mutex_);
  if (!Refresh(keys_)) return ERROR_CANTREAD;
  if (normal.empty()) return ERROR_SUCCESS;  // the root always exists
  return keys_.count(Fold(normal)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// The key must exist already, otherwise ERROR_BADKEY; only the root gets its map entry here, with
// its first value. A value whose name differs only in case is replaced whole, with its spelling,
// type and data.
LONG RegistryHive::SetValue(std::wstring_view path, std::wstring_view name, DWORD type,
                            const BYTE* data, DWORD size) {
  const std::wstring normal = NormalizePath(path);
  std::lock_guard guard(mutex_);
  if (!Refresh(keys_)) return ERROR_CANTWRITE;
  auto key = keys_.find(Fold(normal));
  if (key == keys_.end()) {
    if (!normal.empty()) return ERROR_BADKEY;
    key = keys_.emplace(std::wstring(), Key{}).first;
  }
  RegistryValue value;
  value.name = std::wstring(name);
  value.type = type;
  // Null data or size 0 still stores the value, with its type and no bytes.
  if (data != nullptr && size != 0) value.data.assign(data, data + size);
  key->second.values[Fold(name)] = std::move(value);
  return Persist(keys_);
}

// A missing key and a missing value give the same error. value may be null when the caller only
// asks whether the value exists; otherwise it receives a copy made under the lock.
LONG RegistryHive::QueryValue(std::wstring_view path, std::wstring_view name, RegistryValue* value) {
  const std::wstring normal = NormalizePath(path);
  std::lock_guard guard(mutex_);
  if (!Refresh(keys_)) return ERROR_CANTREAD;
  auto key = keys_.find(Fold(normal));
  if (key == keys_.end()) return ERROR_FILE_NOT_FOUND;
  auto it = key->second.values.find(Fold(name));
  if (it == key->second.values.end()) return ERROR_FILE_NOT_FOUND;
  if (value) *value = it->second;
  return ERROR_SUCCESS;
}

// Persist runs only after something was really erased; a missing key or value returns before it.
LONG RegistryHive::DeleteValue(std::wstring_view path, std::wstring_view name) {
  const std::wstring normal = NormalizePath(path);
  std::lock_guard guard(mutex_);
  if (!Refresh(keys_)) return ERROR_CANTWRITE;
  auto key = keys_.find(Fold(normal));
  if (key == keys_.end()) return ERROR_FILE_NOT_FOUND;
  if (key->second.values.erase(Fold(name)) == 0) return ERROR_FILE_NOT_FOUND;
  return Persist(keys_);
}

LONG RegistryHive::DeleteKey(std::wstring_view path) {
  const std::wstring normal = NormalizePath(path);
  if (normal.empty()) return ERROR_ACCESS_DENIED;
  std::lock_guard guard(mutex_);
  if (!Refresh(keys_)) return ERROR_CANTWRITE;
  const std::wstring folded = Fold(normal);
  auto key = keys_.find(folded);
  if (key == keys_.end()) return ERROR_FILE_NOT_FOUND;
  const std::wstring childPrefix = folded + L'\\';
  auto next = std::next(key);
  if (next != keys_.end() && next->first.compare(0, childPrefix.size(), childPrefix) == 0)
    return ERROR_ACCESS_DENIED;  // has subkeys
  keys_.erase(key);
  return Persist(keys_);
}

// A failed Refresh gives an empty list, which the caller cannot tell from an empty hive.
std::vector<std::wstring> RegistryHive::KeyPaths() {
  std::lock_guard guard(mutex_);
  std::vector<std::wstring> paths;
  if (!Refresh(keys_)) return paths;
  for (const auto& [folded, key] : keys_) paths.push_back(key.path);
  return paths;
}

std::vector<std::wstring> RegistryHive::ValueNames(std::wstring_view path) {
  const std::wstring normal = NormalizePath(path);
  std::lock_guard guard(mutex_);
  std::vector<std::wstring> names;
  if (!Refresh(keys_)) return names;
  auto key = keys_.find(Fold(normal));
  if (key == keys_.end()) return names;
  for (const auto& [folded, value] : key->second.values) names.push_back(value.name);
  return names;
}

// Takes no lock of its own because KeyPaths does. With parent "Software" the prefix has 9
// characters, so "Software\Kivo" leaves "Kivo", a child, while "Software\Kivo\Run" leaves
// "Kivo\Run" and is skipped as a deeper key. An unknown parent gives an empty list.
std::vector<std::wstring> RegistryHive::SubKeys(std::wstring_view path) {
  const std::wstring parent = NormalizePath(path);
  const std::wstring prefix = parent.empty() ? L"" : Fold(parent) + L"\\";
  std::vector<std::wstring> children;  // KeyPaths comes in the order of the lower-case paths
  for (const std::wstring& key : KeyPaths()) {
    const std::wstring folded = Fold(key);
    // The size test also drops the root's own entry, whose path is empty, when the children of the
    // root are listed.
    if (folded.size() <= prefix.size() || folded.compare(0, prefix.size(), prefix) != 0) continue;
    const std::wstring rest = key.substr(prefix.size());
    if (rest.find(L'\\') == std::wstring::npos) children.push_back(rest);
  }
  return children;
}

}  // namespace plat
