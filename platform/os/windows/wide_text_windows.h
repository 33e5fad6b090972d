// UTF-8 and UTF-16 for the Windows calls of platform/os/windows/, the
// system's text for an error code, and the name of a child's interruption
// event. Internal to those files.
#pragma once

#include <string>

namespace plat::os::wide_text {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// The system's message for a Windows error code, without its line break.
std::string SystemErrorText(unsigned long code);

// The event that interrupts the process of that id: made by the parent
// before the child runs (ChildProcess::Interrupt sets it), waited on by the
// child's interruption watcher. A console's Ctrl-C reaches only the
// processes of one console; this reaches a child whatever its output is.
std::wstring InterruptionEventName(unsigned long processId);

}  // namespace plat::os::wide_text
