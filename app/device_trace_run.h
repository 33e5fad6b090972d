// --record FILE for a front-end: the trace of every exchange with the
// machine's disks (platform/device_trace.h) runs from the start of the run
// to its end, so that the survey of the players is in it too. A trace that
// cannot be opened refuses the run before anything is touched; one that
// fails later never stops a restore, and is said at the end.
#pragma once

#include <string>

#include "app/option_texts.h"
#include "app/restore_options.h"

class DeviceTraceRun {
 public:
  // Starts the trace when the options ask for one. program: the name
  // standard error's lines begin with ("kivo-restore").
  DeviceTraceRun(const RestoreOptions& options, OptionTexts& texts, std::string program);
  // Ends the trace; Finish's text, if any, goes to standard error.
  ~DeviceTraceRun();
  DeviceTraceRun(const DeviceTraceRun&) = delete;
  DeviceTraceRun& operator=(const DeviceTraceRun&) = delete;

  // False when the trace was asked for and cannot be written; Error says why
  // and what to do.
  bool Started() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // Ends the trace: empty when it is whole (or none was asked for), else the
  // user's text saying what failed.
  std::string Finish();

 private:
  OptionTexts& texts_;
  std::string program_;
  bool running_ = false;
  std::string error_;
};
