#include "emulator/player_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu {

PlayerLock::~PlayerLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool PlayerLock::Claim(const std::string& directory, std::string* error) {
  if (fd_ >= 0) return true;
  const std::string path = directory + "/" + kLockFile;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP)
      *error = path + " is a link; the player's lock must be a file of its own folder";
    else if (e == EACCES || e == EROFS || e == EPERM)
      *error = "the emulated player's folder " + directory + " cannot be written by this user (" + std::strerror(e) +
               "); make it writable (chmod u+w), or use a copy of the player";
    else if (e == ENOENT || e == ENOTDIR)
      *error = directory + " is not a folder (" + std::string(std::strerror(e)) + "): name an emulated player's folder";
    else
      *error = "cannot open " + path + ": " + std::strerror(e);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = path + " is not a regular file; remove it";
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EWOULDBLOCK) {
      char text[32] = {};
      const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      std::string holder = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "";
      while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
      heldElsewhere_ = true;
      if (holder.empty() || holder.find_first_not_of("0123456789") != std::string::npos) {
        holder = "another process";
      } else {
        holder_ = holder;
        holder = "process " + holder;
      }
      *error = "the emulated player in " + directory + " is in use by " + holder +
               "; wait until it has ended, or stop it, and try again";
    } else {
      *error = "cannot lock " + path + ": " + std::strerror(e);
    }
    ::close(fd);
    return false;
  }
  // Who holds it, for whoever is refused; the claim holds without the note
  // too (the refusal then names no process).
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  fd_ = fd;
  return true;
}

}  // namespace emu
