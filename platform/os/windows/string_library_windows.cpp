// The resource libraries through Windows' own loader: LoadLibraryExW as a
// data file and image resource, then each string block by FindResourceW,
// LoadResource and LockResource, as LoadStringW finds a text (block
// id/16 + 1, entry id % 16). Every text of the library is read at once, so
// the module is freed before this returns.
#include <windows.h>

#include "platform/os/os_string_library.h"

namespace plat::os {

namespace {

std::wstring WidePath(const std::string& path) {
  if (path.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
  return wide;
}

struct Blocks {
  std::map<unsigned, bool> numbers;
  bool named = false;  // a string block must have a number
};

BOOL CALLBACK OneBlock(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context) {
  Blocks* blocks = reinterpret_cast<Blocks*>(context);
  if (IS_INTRESOURCE(name)) {
    blocks->numbers[static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name))] = true;
  } else {
    blocks->named = true;
  }
  return TRUE;
}

// The sixteen texts of a block; false when it is cut short.
bool ReadBlock(HMODULE module, unsigned number, std::map<std::uint32_t, std::wstring>* texts) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(number), MAKEINTRESOURCEW(6));  // RT_STRING
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const auto* units = static_cast<const WCHAR*>(loaded != nullptr ? LockResource(loaded) : nullptr);
  const DWORD bytes = SizeofResource(module, found);
  if (units == nullptr) return false;
  const std::size_t count = bytes / sizeof(WCHAR);
  std::size_t at = 0;
  for (unsigned entry = 0; entry < 16; ++entry) {
    if (at >= count) return false;
    const std::size_t length = units[at++];
    if (length > count - at) return false;
    if (length > 0) (*texts)[(number - 1) * 16 + entry] = std::wstring(units + at, units + at + length);
    at += length;
  }
  return true;
}

}  // namespace

std::uint32_t LoadSystemStringLibrary(const std::string& path, std::map<std::uint32_t, std::wstring>* texts) {
  texts->clear();
  HMODULE module = LoadLibraryExW(WidePath(path).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_MOD_NOT_FOUND;
  }
  Blocks blocks;
  DWORD error = 0;
  if (!EnumResourceNamesW(module, MAKEINTRESOURCEW(6), OneBlock, reinterpret_cast<LONG_PTR>(&blocks))) {
    error = GetLastError() != 0 ? GetLastError() : ERROR_RESOURCE_TYPE_NOT_FOUND;
  } else if (blocks.named || blocks.numbers.empty() || blocks.numbers.count(0) != 0) {
    error = ERROR_RESOURCE_DATA_NOT_FOUND;
  } else {
    for (const auto& [number, unused] : blocks.numbers) {
      if (!ReadBlock(module, number, texts)) {
        error = ERROR_RESOURCE_DATA_NOT_FOUND;
        break;
      }
    }
  }
  FreeLibrary(module);
  if (error != 0) texts->clear();
  return error;
}

}  // namespace plat::os
