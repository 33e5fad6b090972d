// The resource manager: status codes and device error codes to string ids,
// and the texts of the ids. The texts come from the per-language resource
// library; until it is loaded a text source may be given (tests) and every
// id otherwise reads as a stand-in "[text 623]".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/st_base.h"
#include "core/st_config_info.h"

class CStResource : public CStBaseToResource {
 public:
  using TextSource = std::function<bool(std::uint32_t id, std::wstring& text)>;

  CStResource(CStConfigInfo* config, std::uint16_t language);

  // Status codes -59 … 0 to their message's text; others ST_ERR_NO_MESSAGE
  // and an empty text.
  StStatus StatusText(StStatus status, std::wstring& text, bool useCurrent);
  StStatus LoadText(std::uint32_t id, std::wstring& text, bool useCurrent);

  // A device error code's text; a code without a message gives text 621 and
  // ST_ERR_STRING_NOT_FOUND.
  StStatus DeviceErrorText(std::uint32_t code, std::wstring& text, bool useCurrent) override;
  StStatus LoadTextW(std::uint32_t id, std::wstring& text) override;

  void SetTextSource(TextSource source) { source_ = std::move(source); }

 private:
  std::map<StStatus, std::uint32_t> statusMap_;
  std::map<std::uint16_t, std::uint32_t> deviceErrorMap_;
  CStConfigInfo* config_;  // not owned
  std::uint16_t language_;
  TextSource source_;
};
