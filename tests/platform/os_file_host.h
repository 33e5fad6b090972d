// What the host files test needs of the system that the interface under test
// does not give: one implementation per system (os_file_host_posix.cpp,
// os_file_host_windows.cpp), so that the test itself is the same on both.
// Each returns false with the reason where the system cannot do it.
#pragma once

#include <cstdint>
#include <string>

namespace os_file_host {

// The id of a child process that has ended (and, on POSIX, been waited for).
bool EndedProcessId(std::uint32_t* id, std::string* whyNot);
// A user id other than the running user's.
bool OtherUserId(unsigned* uid, std::string* whyNot);
// Opens a folder of the user's to everyone else (as a careless chmod, or a
// careless ACL, would).
bool OpenToOthers(const std::string& folder, std::string* whyNot);
// A symbolic link at link leading to target (UTF-8 paths).
bool MakeLink(const std::string& target, const std::string& link, bool folder, std::string* whyNot);

}  // namespace os_file_host
