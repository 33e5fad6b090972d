// The error record: the most recent failure, for the message the user sees.
#pragma once

#include <cstdint>
#include <string>

#include "core/st_base.h"

class CStError {
 public:
  CStError() = default;
  virtual ~CStError() = default;

  // Copies name, status and system error of the object; value and text keep
  // what they held. Returns the copied system error.
  std::uint32_t Record(const CStBase& object);
  std::uint32_t Record(const CStBase& object, std::uint8_t value);
  std::uint32_t Record(const CStBase& object, const std::wstring& text);

  const std::string& GetName() const { return name_; }
  StStatus GetStatus() const { return status_; }
  std::uint32_t GetSystemError() const { return systemError_; }
  std::uint8_t GetValue() const { return value_; }
  const std::wstring& GetText() const { return text_; }

  static constexpr std::uint8_t kNoValue = 255;

 private:
  std::string name_;
  StStatus status_ = ST_OK;
  std::uint32_t systemError_ = 0;
  std::uint8_t value_ = kNoValue;
  std::wstring text_;
};
