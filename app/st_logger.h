// The run log: what the user saw (the start of each restore, every progress
// text, every reported error), one line per entry, the local date and time
// first. Two runs with the same file append to it in order.
#pragma once

#include <cstdio>
#include <string>

#include "core/st_base.h"
#include "platform/os/os_text.h"
#include "updater/restore_services.h"

// The line end of the run log, and of the break inside an entry (an error
// text and its details): the system's own.
inline const wchar_t* const kLogLineEnd = plat::os::LineEnd();

class CStLogger : public CStBase, public RestoreLog {
 public:
  // Opens (or creates) the file and positions at its end; failure: status
  // ST_ERR_FILE_OPEN, and every later entry is dropped.
  explicit CStLogger(const std::wstring& fileName, std::string name = "CStLogger");
  ~CStLogger() override;
  CStLogger(const CStLogger&) = delete;
  CStLogger& operator=(const CStLogger&) = delete;

  // "<%c>: <text>" and the line end; a text with its own line break keeps
  // it. ST_ERR_FILE_WRITE when the line could not be written whole (a full
  // disk, a device that takes nothing).
  StStatus Write(const std::wstring& text) override;

  // Why the file could not be opened or the last line written (errno), 0
  // when nothing failed.
  int SystemReasonCode() const { return reason_; }

 private:
  std::FILE* file_ = nullptr;
  int reason_ = 0;
};
