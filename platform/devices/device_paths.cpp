#include "platform/devices/device_paths.h"

namespace plat::devices {

namespace {

wchar_t Lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool StartsWithWord(std::wstring_view text, std::wstring_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[i]) != Lower(word[i])) return false;
  }
  return true;
}

// A number of one to three decimal digits and nothing after it.
bool SmallNumber(std::wstring_view text) {
  if (text.empty() || text.size() > 3) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

}  // namespace

DevicePathKind KindOfDevicePath(std::wstring_view path, std::wstring* normalized) {
  std::wstring name(path);
  for (wchar_t& c : name) {
    if (c == L'/') c = L'\\';
    if (c == L'\0') return DevicePathKind::kNone;
  }
  if (normalized) *normalized = name;
  const std::wstring_view view(name);
  if (view.substr(0, 4) == L"\\\\?\\") {
    // One component, and none of "." or ".." that could climb to another name.
    const std::wstring_view rest = view.substr(4);
    if (rest.empty() || rest == L"." || rest == L".." || rest.find(L'\\') != std::wstring_view::npos ||
        rest.find(L':') != std::wstring_view::npos)
      return DevicePathKind::kNone;
    return DevicePathKind::kInterface;
  }
  if (view.substr(0, 4) != L"\\\\.\\") return DevicePathKind::kNone;
  const std::wstring_view rest = view.substr(4);
  if (rest.size() == 2 && rest[1] == L':' && Lower(rest[0]) >= L'a' && Lower(rest[0]) <= L'z')
    return DevicePathKind::kVolume;
  constexpr std::wstring_view kDrive = L"PhysicalDrive";
  if (StartsWithWord(rest, kDrive) && SmallNumber(rest.substr(kDrive.size()))) return DevicePathKind::kPhysicalDrive;
  constexpr std::wstring_view kRecovery = L"StMp3RecDevice";
  if (StartsWithWord(rest, kRecovery) && SmallNumber(rest.substr(kRecovery.size()))) return DevicePathKind::kRecovery;
  return DevicePathKind::kNone;
}

}  // namespace plat::devices
