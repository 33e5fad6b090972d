/*
 * Ties the disk trace to an object's lifetime: the constructor starts it, Finish ends it, and the
 * destructor calls Finish so that leaving early still closes the trace.
 */
#include "app/device_trace_run.h"

#include <cstdint>
#include <cstdio>

#include "app/safe_format.h"
#include "core/string_ids.h"
#include "platform/device_trace.h"
#include "platform/text.h"

namespace {

std::string Formatted(OptionTexts& texts, std::uint32_t id, const std::string& detail) {
  const std::string format = texts.Text(id);
  // With no text found for the id, the detail alone is still reported.
  if (format.empty()) return detail;
  return plat::WideToUtf8(SafeFormat(plat::Utf8ToWide(format), {plat::Utf8ToWide(detail)}));
}

}  // namespace

DeviceTraceRun::DeviceTraceRun(const RestoreOptions& options, OptionTexts& texts, std::string program)
    : texts_(texts), program_(std::move(program)) {
  if (!options.recordGiven) return;
  std::string why;
  if (!plat::StartDeviceTrace(options.record, &why)) {
    error_ = Formatted(texts_, IDS_RECORD_CANNOT_OPEN, why);
    return;
  }
  running_ = true;
}

DeviceTraceRun::~DeviceTraceRun() {
  const std::string text = Finish();
  if (!text.empty()) std::fprintf(stderr, "%s: %s\n", program_.c_str(), text.c_str());
}

std::string DeviceTraceRun::Finish() {
  if (!running_) return {};
  // Cleared before the trace ends, so a second call, such as the destructor's after an explicit
  // Finish, returns empty and does not end it twice.
  running_ = false;
  const std::string problem = plat::FinishDeviceTrace();
  return problem.empty() ? std::string() : Formatted(texts_, IDS_RECORD_INCOMPLETE, problem);
}
