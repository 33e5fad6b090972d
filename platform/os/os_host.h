// What the host machine asks of the system it runs on that Linux and Windows
// answer differently: the Windows version, the user's right to restore, the
// system language, the named claims of a single instance and the stop of a
// service. Standard types only, so that the Windows implementation can
// include <windows.h> without meeting the interface's own Win32 names.
// Error codes are Windows error codes (0: success).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plat::os {

struct SystemVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t platformId = 0;
  std::wstring servicePack;
  std::uint32_t servicePackMajor = 0;
};

// The running system's own Windows version; false where the system is not
// Windows (the host machine then answers the version it is configured for).
bool QuerySystemVersion(SystemVersion* version);

// Whether the user may restore a player: on Windows a member of the local
// Administrators group (an access check of the user's token); on Linux root,
// or a user who may open every node of every connected player.
bool UserMayRestore();

// The system's default language (a Windows language id), or 0 where the
// system has none of its own (the host machine then reads the locale).
std::uint16_t SystemLanguage();

// Stops a service of the system by its name. 0, or the Windows error code
// of the step that failed; where the system has no services of that kind,
// ERROR_SERVICE_DOES_NOT_EXIST (1060).
std::uint32_t StopService(std::string_view name);

// A name claimed for a single instance; the claim ends when it is destroyed
// (or the process ends).
class NameClaim {
 public:
  virtual ~NameClaim() = default;
};

// Claims a name. existed: the name was claimed already, by this or another
// process (the claim is then empty). Does not block.
std::uint32_t ClaimName(std::wstring_view name, std::unique_ptr<NameClaim>* claim, bool* existed);

// The file that holds a claim on the name, where claims are files; empty
// where they are not, or where the place of such files cannot be used.
std::string NameClaimFile(std::wstring_view name);

}  // namespace plat::os
