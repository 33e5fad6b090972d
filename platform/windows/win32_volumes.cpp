// Drive letters, their types and their volumes' labels over the system's
// own calls.
#include <windows.h>

#include <string>

#include "platform/windows/win32_calls.h"

namespace plat::win32 {

namespace {

std::wstring Root(wchar_t letter) { return std::wstring{letter, L':', L'\\'}; }

// The ANSI code page's text, as GetVolumeInformationA would give it.
bool ToAnsi(const std::wstring& wide, std::string* text) {
  text->clear();
  if (wide.empty()) return true;
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  if (n <= 0) return false;
  text->resize(static_cast<std::size_t>(n));
  return WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text->data(), n, nullptr,
                             nullptr) == n;
}

bool FromAnsi(const std::string& text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                             wide->data(), n) == n;
}

}  // namespace

std::uint32_t LogicalDriveBits() { return GetLogicalDrives(); }

std::uint32_t DriveTypeOfLetter(wchar_t letter) { return GetDriveTypeW(Root(letter).c_str()); }

Error ReadLabel(wchar_t letter, std::string* label) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(Root(letter).c_str(), name, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
    return GetLastError();
  return ToAnsi(name, label) ? 0 : ERROR_NO_UNICODE_TRANSLATION;
}

Error WriteLabel(wchar_t letter, const std::string& label) {
  std::wstring wide;
  if (!FromAnsi(label, &wide)) return ERROR_NO_UNICODE_TRANSLATION;
  if (!SetVolumeLabelW(Root(letter).c_str(), wide.c_str())) return GetLastError();
  return 0;
}

}  // namespace plat::win32
