// What the restore session takes from the application that runs it: the
// texts it shows and logs, and the run log (the error report is the view's,
// RestoreView::ReportError). The application's resource manager and logger
// implement them, as the updater implements CStDeviceOwner for the device
// objects, so the session never depends on the layer that drives it.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"

class RestoreTexts {
 public:
  virtual ~RestoreTexts() = default;
  // The text of a string id, in the window's language or (forLog) in the
  // run log's, which may be English while the window is not; empty when the
  // id has no text.
  virtual std::wstring TextOf(std::uint32_t id, bool forLog) = 0;
  // The text of a progress message type (core/progress_types.h); empty for
  // a type that shows none.
  virtual std::wstring ProgressTextOf(std::int32_t type, bool forLog) = 0;
  // A status code's message in the window's language; empty: it has none.
  virtual std::wstring StatusTextOf(StStatus code) = 0;
  // The text of a string id whose one directive takes the number, in the
  // window's language.
  virtual std::wstring TextWithNumber(std::uint32_t id, std::int64_t number) = 0;

 protected:
  RestoreTexts() = default;
  RestoreTexts(const RestoreTexts&) = default;
  RestoreTexts& operator=(const RestoreTexts&) = default;
};

class RestoreLog {
 public:
  virtual ~RestoreLog() = default;
  // One entry of the run log; ST_ERR_FILE_WRITE when it was not taken whole.
  virtual StStatus Write(const std::wstring& entry) = 0;

 protected:
  RestoreLog() = default;
  RestoreLog(const RestoreLog&) = default;
  RestoreLog& operator=(const RestoreLog&) = default;
};
