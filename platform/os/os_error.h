// The C library's number for why a call of the host files interface
// (os_file.h) failed, for the code that reports failures as errno values
// (the unpacking, whose callers word them with ErrorNumberText), and the
// system's words for such a number.
#pragma once

#include <string>

namespace plat::os {

// The errno value of the last failure of a call of this interface on this
// thread: on POSIX the failed call's own errno; on Windows the errno value
// closest to the system's error code (as the C library maps them). 0 when
// nothing failed yet.
int LastErrorNumber();

// The C library's words for an errno value (strerror), never empty.
std::string ErrorNumberText(int number);

}  // namespace plat::os
