// The root of the device library's objects: a name and the last status and
// system error, plus the failure protocol every object follows.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"

class CStError;

class CStBase {
 public:
  explicit CStBase(std::string name);
  virtual ~CStBase() = default;
  CStBase(const CStBase&) = default;
  CStBase& operator=(const CStBase&) = default;

  virtual StStatus GetStatus() const { return status_; }
  virtual std::uint32_t GetSystemError() const { return systemError_; }
  std::string GetName() const { return name_; }

 protected:
  void SetStatus(StStatus status) { status_ = status; }
  void SetSystemError(std::uint32_t error) { systemError_ = error; }

  // The failure protocol: store the system error, set the status, let the
  // error record (if any) copy name, status and system error, reset both, and
  // return the code. The object is left clean; the failure lives on only in
  // the record and the returned code.
  StStatus RecordFailure(CStError* record, StStatus code, std::uint32_t systemError);
  StStatus RecordFailure(CStError* record, StStatus code, std::uint32_t systemError,
                         const std::wstring& text);

 private:
  StStatus status_ = ST_OK;
  std::uint32_t systemError_ = 0;
  std::string name_;
};

// The interface through which the configuration and the device code reach
// the resource manager: device error texts and localized strings by id.
class CStBaseToResource : public CStBase {
 public:
  CStBaseToResource() : CStBase("CStResource") {}
  // Text for a device error code (sense data); ST_ERR_STRING_NOT_FOUND with a
  // default text when the code is unknown.
  virtual StStatus DeviceErrorText(std::uint32_t code, std::wstring& text, bool useCurrent) = 0;
  // A localized string by id, from the start-up library.
  virtual StStatus LoadTextW(std::uint32_t id, std::wstring& text) = 0;
};

// The base of the command-line processor; its one operation does nothing here.
class CStBaseToCmdLineProcessor : public CStBase {
 public:
  CStBaseToCmdLineProcessor() : CStBase("CStBaseToCmdLineProcessor") {}
  explicit CStBaseToCmdLineProcessor(std::string name) : CStBase(std::move(name)) {}
  virtual StStatus Process() { return ST_OK; }
  // Whether the command line asks for a FAT16 data drive whatever its size.
  virtual bool IsFat16Forced() const { return false; }
};
