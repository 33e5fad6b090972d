// The run log: what the user saw (the start of each restore, every progress
// text, every reported error), one line per entry, the local date and time
// first. Two runs with the same file append to it in order.
#pragma once

#include <cstdio>
#include <string>

#include "core/st_base.h"

class CStLogger : public CStBase {
 public:
  // Opens (or creates) the file and positions at its end; failure: status
  // ST_ERR_FILE_OPEN, and every later entry is dropped.
  explicit CStLogger(const std::wstring& fileName, std::string name = "CStLogger");
  ~CStLogger() override;
  CStLogger(const CStLogger&) = delete;
  CStLogger& operator=(const CStLogger&) = delete;

  // "<%c>: <text>" and a line end (CR LF, as text mode writes on Windows);
  // a text with its own CR LF keeps it.
  StStatus Write(const std::wstring& text);

 private:
  std::FILE* file_ = nullptr;
};
