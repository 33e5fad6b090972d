#include "app/st_resource.h"

#include "protocol/device_errors.h"

CStResource::CStResource(CStConfigInfo* config, std::uint16_t language) : config_(config), language_(language) {
  for (const StatusMessage& m : kStatusMessages) statusMap_[m.status] = m.stringId;
  const std::uint16_t* codes = DeviceErrorCodes();
  for (std::uint32_t i = 0; i < kDeviceErrorCount; ++i) deviceErrorMap_[codes[i]] = kFirstDeviceErrorStringId + i;
}

StStatus CStResource::LoadText(std::uint32_t id, std::wstring& text, bool) {
  if (source_) {
    std::wstring loaded;
    if (!source_(id, loaded) || loaded.empty()) return ST_ERR_RESOURCE;
    text = loaded;
    return ST_OK;
  }
  text = L"[text " + std::to_wstring(id) + L"]";
  return ST_OK;
}

StStatus CStResource::StatusText(StStatus status, std::wstring& text, bool useCurrent) {
  auto it = statusMap_.find(status);
  if (it == statusMap_.end()) {
    text.clear();
    return ST_ERR_NO_MESSAGE;
  }
  return LoadText(it->second, text, useCurrent);
}

StStatus CStResource::DeviceErrorText(std::uint32_t code, std::wstring& text, bool useCurrent) {
  auto it = deviceErrorMap_.find(static_cast<std::uint16_t>(code & 0xFFFF));
  if (it == deviceErrorMap_.end()) {
    LoadText(kUnknownDeviceErrorStringId, text, useCurrent);
    return ST_ERR_STRING_NOT_FOUND;
  }
  return LoadText(it->second, text, useCurrent);
}

StStatus CStResource::LoadTextW(std::uint32_t id, std::wstring& text) { return LoadText(id, text, false); }
