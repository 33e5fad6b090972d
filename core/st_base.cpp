/*
 * A failing object lends its own fields to the error record: RecordFailure fills them,
 * CStError::Record reads them back through the getters, and both are cleared before the code is
 * returned.
 */
#include "core/st_base.h"

#include "core/st_error.h"

CStBase::CStBase(std::string name) : name_(std::move(name)) {}

StStatus CStBase::RecordFailure(CStError* record, StStatus code, std::uint32_t systemError) {
  SetSystemError(systemError);
  SetStatus(code);
  // Must run before the two resets below, because Record takes status and system error from this
  // object, not from the arguments.
  if (record) record->Record(*this);
  SetSystemError(0);
  SetStatus(ST_OK);
  return code;
}

StStatus CStBase::RecordFailure(CStError* record, StStatus code, std::uint32_t systemError,
                                const std::wstring& text) {
  SetSystemError(systemError);
  SetStatus(code);
  if (record) record->Record(*this, text);
  SetSystemError(0);
  SetStatus(ST_OK);
  return code;
}

std::uint32_t CStError::Record(const CStBase& object) {
  name_ = object.GetName();
  status_ = object.GetStatus();
  systemError_ = object.GetSystemError();
  return systemError_;
}

std::uint32_t CStError::Record(const CStBase& object, std::uint8_t value) {
  value_ = value;
  return Record(object);
}

std::uint32_t CStError::Record(const CStBase& object, const std::wstring& text) {
  text_ = text;
  return Record(object);
}
