// The texts of the player's device errors (ids 223 to 421), composed the same
// way wherever a library is made from a readable table (make-resources, and
// kivo-strings for the resource compiler): the table's "@device-error"
// format, whose {text} becomes the code's own text ("@device-code 0500") or
// else its category's ("@device-category 05", by the high byte), and whose
// {code} becomes the code in four hexadecimal digits. Header-only beside
// string_table_key.h; it needs core/device_errors.cpp linked in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "core/device_errors.h"

struct DeviceErrorTexts {
  std::string format;                       // "@device-error"
  std::map<unsigned, std::string> categories;  // "@device-category XX"
  std::map<unsigned, std::string> codes;       // "@device-code XXXX"
};

// Adds the composed texts to texts. Answers an empty text, or what is wrong.
inline std::string ComposeDeviceErrorTexts(const DeviceErrorTexts& source, std::map<std::uint32_t, std::string>& texts) {
  if (source.format.find("{text}") == std::string::npos || source.format.find("{code}") == std::string::npos)
    return "@device-error must hold {text} and {code}";
  const std::uint16_t* codes = DeviceErrorCodes();
  for (std::uint32_t i = 0; i < kDeviceErrorCount; ++i) {
    const unsigned code = codes[i];
    std::string text;
    if (auto own = source.codes.find(code); own != source.codes.end()) {
      text = own->second;
    } else if (auto category = source.categories.find(code >> 8); category != source.categories.end()) {
      text = category->second;
    } else {
      return "no text for device error category " + std::to_string(code >> 8);
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", code);
    std::string composed = source.format;
    composed.replace(composed.find("{text}"), 6, text);
    composed.replace(composed.find("{code}"), 6, hex);
    texts[kFirstDeviceErrorStringId + i] = composed;
  }
  for (const auto& [code, text] : source.codes) {
    if (DeviceErrorStringId(static_cast<std::uint16_t>(code)) == 0 && code != 0)
      return "device code " + std::to_string(code) + " is not one of the player's codes";
  }
  return "";
}
