// UTF-8 and UTF-16 for the Windows calls of platform/os/windows/, and the
// system's text for an error code. Internal to those files.
#pragma once

#include <string>

namespace plat::os::wide_text {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// The system's message for a Windows error code, without its line break.
std::string SystemErrorText(unsigned long code);

}  // namespace plat::os::wide_text
