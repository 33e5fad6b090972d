/*
 * Parses a packed resource bundle into entries held per module, then answers lookups with pointers
 * to those entries. SetModuleResources must run first; FindResourceA hands out an entry's address
 * as the handle, LoadResource passes the same pointer on, and LockResource and SizeofResource read
 * the entry through it. One mutex guards the table during installs and searches, while the later
 * steps follow the pointer without a lock. Installing again or removing a module destroys its
 * entries, so handles found earlier must no longer be used.
 */
#include "platform/resources.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/text.h"

namespace plat {

struct ResourceEntryTag {
  std::string type;
  std::string name;
  // Points into the caller's bundle, while type and name are copies.
  const std::uint8_t* data;
  DWORD size;
};

namespace {

constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

struct Modules {
  std::mutex mutex;
  std::map<HMODULE, std::vector<std::unique_ptr<ResourceEntryTag>>> entries;
};

Modules& Table() {
  // Allocated once and never freed, so lookups made while static objects are being destroyed still
  // find a live table.
  static Modules* modules = new Modules;
  return *modules;
}

}  // namespace

bool SetModuleResources(HMODULE module, const void* bundle, std::size_t size) {
  // Built apart from the table, so a malformed bundle returns false and leaves the module's
  // previous resources in place.
  std::vector<std::unique_ptr<ResourceEntryTag>> entries;
  if (bundle != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(bundle);
    if (size < 12 || std::memcmp(bytes, "KRESBNDL", 8) != 0) return false;
    const std::uint32_t count = static_cast<std::uint32_t>(bytes[8] | (bytes[9] << 8) | (bytes[10] << 16)) |
                                (static_cast<std::uint32_t>(bytes[11]) << 24);
    std::size_t at = 12;
    // Each read checks the bytes left before at moves, which keeps at <= size and the unsigned
    // size - at from wrapping. An entry with a one-letter type and name and 3 data bytes takes
    // 2+1+2+1+4+3 = 13 bytes, so at goes from 12 to 25.
    auto take16 = [&](std::size_t* out) {
      if (size - at < 2) return false;
      *out = static_cast<std::size_t>(bytes[at] | (bytes[at + 1] << 8));
      at += 2;
      return true;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
      auto entry = std::make_unique<ResourceEntryTag>();
      std::size_t length = 0;
      if (!take16(&length) || size - at < length) return false;
      entry->type.assign(reinterpret_cast<const char*>(bytes + at), length);
      at += length;
      if (!take16(&length) || size - at < length) return false;
      entry->name.assign(reinterpret_cast<const char*>(bytes + at), length);
      at += length;
      if (size - at < 4) return false;
      const std::uint32_t dataSize = static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) |
                                                                (bytes[at + 2] << 16)) |
                                     (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
      at += 4;
      if (size - at < dataSize) return false;
      entry->data = bytes + at;
      entry->size = dataSize;
      at += dataSize;
      entries.push_back(std::move(entry));
    }
  }
  Modules& table = Table();
  std::lock_guard guard(table.mutex);
  if (bundle == nullptr) {
    table.entries.erase(module);
  } else {
    table.entries[module] = std::move(entries);
  }
  return true;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (name == nullptr || type == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Modules& table = Table();
  std::lock_guard guard(table.mutex);
  auto it = table.entries.find(module);
  if (it == table.entries.end()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  // Searched in bundle order, so the first of two entries with the same type and name is returned.
  for (const auto& entry : it->second) {
    if (entry->type == type && entry->name == name) {
      SetLastError(ERROR_SUCCESS);
      return entry.get();
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (name == nullptr || type == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return FindResourceA(module, WideToUtf8(name).c_str(), WideToUtf8(type).c_str());
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return resource;
}

LPVOID LockResource(HGLOBAL loaded) {
  if (loaded == nullptr) return nullptr;
  return const_cast<std::uint8_t*>(static_cast<ResourceEntryTag*>(loaded)->data);
}

DWORD SizeofResource(HMODULE, HRSRC resource) { return resource ? resource->size : 0; }

}  // namespace plat
