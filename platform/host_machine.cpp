#include "platform/host_machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/linux/node_access.h"
#include "platform/text.h"

namespace plat {

namespace {

class SteadyClock : public Clock {
 public:
  ULONGLONG NowMs() override {
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
  }
  bool IsVirtual() const override { return false; }
  void Advance(ULONGLONG) override {}
};

class FileLockClaim : public NamedObjectClaim {
 public:
  explicit FileLockClaim(int fd) : fd_(fd) {}
  ~FileLockClaim() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

HostMachine& HostMachine::Instance() {
  static HostMachine* machine = new HostMachine;  // lives to the end of the process
  return *machine;
}

HostMachine::HostMachine()
    : user_(UserHivePath()), machine_(MachineHivePath()), devices_("/sys", "/dev", "/proc/self/mountinfo", true, true) {}

Clock& HostMachine::GetClock() {
  static SteadyClock clock;
  return clock;
}

bool HostMachine::ParseVersion(std::string_view text, DWORD* major, DWORD* minor) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= text.size()) return false;
  auto number = [](std::string_view digits, DWORD* out) {
    if (digits.empty() || digits.size() > 5) return false;
    DWORD v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<DWORD>(c - '0');
    }
    *out = v;
    return true;
  };
  return number(text.substr(0, dot), major) && number(text.substr(dot + 1), minor);
}

OsVersion HostMachine::Version() {
  OsVersion version;
  DWORD major = 0;
  DWORD minor = 0;
  if (ParseVersion(Env("KIVO_WINDOWS_VERSION"), &major, &minor)) {
    version.major = major;
    version.minor = minor;
    version.platformId = major == 4 && minor > 0 ? 1 : 2;
  }
  return version;
}

bool HostMachine::IsAdministrator() {
  if (::geteuid() == 0) return true;
  // Without root, what a restore needs is the connected players' nodes;
  // with no player connected there is nothing to refuse yet.
  return linux_devices::PlayerNodesOpenOnceSettled([] { return linux_devices::ScanPlayerNodes("/sys", "/dev"); });
}

LANGID HostMachine::LangIdFromLocale(std::string_view locale) {
  const LANGID id = LocaleLangId(locale);
  return id != 0 ? id : 0x0409;
}

LANGID HostMachine::LocaleLangId(std::string_view locale) {
  struct Entry {
    const char* prefix;
    LANGID id;
  };
  // Longest prefixes first: regional forms before the language alone.
  static const Entry kTable[] = {
      {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404}, {"zh", 0x0804},
      {"da", 0x0406},    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de", 0x0407},    {"en_GB", 0x0809},
      {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en", 0x0409},    {"es_MX", 0x080A}, {"es", 0x0C0A},
      {"fi", 0x040B},    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr", 0x040C},
      {"it", 0x0410},    {"ja", 0x0411},    {"ko", 0x0412},    {"nl_BE", 0x0813}, {"nl", 0x0413},
      {"nb", 0x0414},    {"no", 0x0414},    {"nn", 0x0814},    {"ru", 0x0419},    {"sv", 0x041D},
      {"pt_BR", 0x0416}, {"pt", 0x0816},    {"el", 0x0408},    {"pl", 0x0415},    {"cs", 0x0405},
      {"hu", 0x040E},    {"tr", 0x041F},    {"ar", 0x0401},    {"he", 0x040D},    {"th", 0x041E},
  };
  for (const Entry& e : kTable) {
    const std::string_view prefix(e.prefix);
    if (locale.substr(0, prefix.size()) != prefix) continue;
    // "de" must not match "dex": the prefix ends the language or region part.
    if (locale.size() == prefix.size()) return e.id;
    const char next = locale[prefix.size()];
    if (next == '_' || next == '.' || next == '@' || next == '-') return e.id;
  }
  return 0;
}

LANGID HostMachine::SystemDefaultLangID() {
  const LANGID chosen = userLanguage_.load();
  if (chosen != 0) return chosen;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string value = Env(name);
    if (!value.empty()) return LangIdFromLocale(value);
  }
  return 0x0409;
}

std::string HostMachine::UserHivePath() {
  const std::string over = Env("KIVO_USER_REGISTRY");
  if (!over.empty()) return over;
  std::string base = Env("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') {
    const std::string home = Env("HOME");
    base = (home.empty() ? std::string("/tmp") : home) + "/.config";
  }
  return base + "/kivotumbra-reset/user.reg";
}

std::string HostMachine::MachineHivePath() {
  const std::string over = Env("KIVO_MACHINE_REGISTRY");
  if (!over.empty()) return over;
  return "/etc/kivotumbra-reset/machine.reg";
}

RegistryHive& HostMachine::UserHive() { return user_; }

RegistryHive& HostMachine::MachineHive() { return machine_; }

namespace {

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

}  // namespace

std::string HostMachine::LockFileFor(std::wstring_view name) {
  std::string folder;
  if (LockFolder(&folder) != ERROR_SUCCESS) return {};
  return LockFileIn(folder, name);
}

std::string HostMachine::LockFileIn(const std::string& folder, std::wstring_view name) {
  std::string safe;
  for (char c : WideToUtf8(name)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    safe.push_back(plain ? c : '_');
  }
  return folder + "/" + safe + ".lock";
}

DWORD HostMachine::ClaimName(std::wstring_view name, std::unique_ptr<NamedObjectClaim>* claim,
                             bool* existed) {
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

}  // namespace plat
