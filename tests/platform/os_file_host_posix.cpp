// The host files test's system helpers on POSIX.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os_file_host.h"

namespace os_file_host {

// The child exits at once and is reaped here, because an unreaped one would stay a zombie that
// still holds its id.
bool EndedProcessId(std::uint32_t* id, std::string* whyNot) {
  const pid_t child = ::fork();
  if (child < 0) {
    *whyNot = std::string("fork failed: ") + std::strerror(errno);
    return false;
  }
  // _exit skips the atexit handlers and the stdio buffers copied from the test program, which
  // would otherwise be flushed twice.
  if (child == 0) ::_exit(0);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      *whyNot = std::string("waitpid failed: ") + std::strerror(errno);
      return false;
    }
  }
  *id = static_cast<std::uint32_t>(child);
  return true;
}

// The id next to the running user's, 1001 for user 1000; no account with that id need exist.
bool OtherUserId(unsigned* uid, std::string* /*whyNot*/) {
  *uid = static_cast<unsigned>(::geteuid()) + 1;
  return true;
}

bool OpenToOthers(const std::string& folder, std::string* whyNot) {
  if (::chmod(folder.c_str(), 0755) == 0) return true;
  *whyNot = "chmod " + folder + ": " + std::strerror(errno);
  return false;
}

bool MakeLink(const std::string& target, const std::string& link, bool /*folder*/, std::string* whyNot) {
  if (::symlink(target.c_str(), link.c_str()) == 0) return true;
  *whyNot = "symlink " + link + ": " + std::strerror(errno);
  return false;
}

}  // namespace os_file_host
