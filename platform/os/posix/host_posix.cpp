// The Linux host: no Windows version of its own, the right to restore as
// root or through the players' nodes, no system language besides the
// locale, no services of the player's maker, and named claims as locks on
// files in the user's private folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/linux/node_access.h"
#include "platform/os/os_host.h"
#include "platform/text.h"

namespace plat::os {

bool QuerySystemVersion(SystemVersion*) { return false; }

bool UserMayRestore() {
  if (::geteuid() == 0) return true;
  // Without root, what a restore needs is the connected players' nodes;
  // with no player connected there is nothing to refuse yet.
  return linux_devices::PlayerNodesOpenOnceSettled([] { return linux_devices::ScanPlayerNodes("/sys", "/dev"); });
}

std::uint16_t SystemLanguage() { return 0; }

// The player maker's background service exists only on Windows.
std::uint32_t StopService(std::string_view) { return ERROR_SERVICE_DOES_NOT_EXIST; }

namespace {

class FileLockClaim : public NameClaim {
 public:
  explicit FileLockClaim(int fd) : fd_(fd) {}
  ~FileLockClaim() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

// The folder of the user's named locks: the user's private folder in
// $XDG_RUNTIME_DIR when that is the user's own, else in /tmp, not in
// $TMPDIR. Two runs of the program with different temporary folders are
// still one user's runs on one machine: they must meet at one lock. Only
// where /tmp cannot hold it (a read-only root) the temporary folder does,
// rather than no lock at all.
DWORD LockFolder(std::string* folder) {
  const unsigned uid = static_cast<unsigned>(::geteuid());
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime != nullptr && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == uid && (st.st_mode & 077) == 0)
    return PrivateFolderIn(runtime, uid, folder);
  const DWORD inTmp = PrivateFolderIn("/tmp", uid, folder);
  if (inTmp == ERROR_ACCESS_DENIED) return inTmp;  // someone else's folder there: never used
  if (inTmp == ERROR_SUCCESS && ::access(folder->c_str(), W_OK | X_OK) == 0) return inTmp;
  return GetPrivateTempFolder(folder);
}

// The lock file of a named mutex inside the private folder.
std::string LockFileIn(const std::string& folder, std::wstring_view name) {
  std::string safe;
  for (char c : WideToUtf8(name)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    safe.push_back(plain ? c : '_');
  }
  return folder + "/" + safe + ".lock";
}

}  // namespace

std::string NameClaimFile(std::wstring_view name) {
  std::string folder;
  if (LockFolder(&folder) != ERROR_SUCCESS) return {};
  return LockFileIn(folder, name);
}

std::uint32_t ClaimName(std::wstring_view name, std::unique_ptr<NameClaim>* claim, bool* existed) {
  *existed = false;
  // In the user's private folder, so no other user can create the lock first
  // (which would block every start) or put a link there (which would redirect it).
  std::string folder;
  const DWORD unusable = LockFolder(&folder);
  if (unusable != ERROR_SUCCESS) return unusable;
  const std::string path = LockFileIn(folder, name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;  // not a lock file of ours
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) {
      *existed = true;
      return ERROR_SUCCESS;
    }
    return ErrorFromErrno(e);
  }
  *claim = std::make_unique<FileLockClaim>(fd);
  return ERROR_SUCCESS;
}

}  // namespace plat::os
