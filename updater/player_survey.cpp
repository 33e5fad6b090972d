#include "updater/player_survey.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/exml.h"
#include "core/st_config_info.h"
#include "core/st_version_info.h"
#include "core/updater_family.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/storage.h"
#include "protocol/drive_commands.h"
#include "protocol/logical_drive_table.h"
#include "protocol/media_commands.h"
#include "transport/st_scsi_nt.h"
#include "transport/st_scsi_player.h"
#include "updater/st_updater.h"

namespace {

// The pass-through transport on one drive letter: discovery walks every
// letter and keeps the first player, the survey looks at each.
class LetterProbe : public CStScsi_Nt {
 public:
  LetterProbe(CStUpdater& owner, wchar_t letter) : CStScsi_Nt(&owner, "CStScsi_Nt") { driveLetter_ = letter; }
  ~LetterProbe() override { Close(); }
};

std::string VersionText(const CStVersionInfo& version) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u", version.GetMajor(), version.GetMinor(), version.GetRevision());
  return text;
}

// The player drive's product version, from the drive table.
std::string ProductVersion(CStScsi& probe, const CStConfigInfo* config, const LogicalDriveTable& table) {
  std::uint8_t index = 0, tag = 0;
  if (config == nullptr || config->GetPlayerDriveIndex(index) != ST_OK || config->GetDriveTag(index, tag) != ST_OK)
    return "";
  for (std::uint32_t i = 0; i < table.count && i < kMaxLogicalDrives; ++i) {
    const LogicalDriveEntry& e = table.entries[i];
    if (e.type != kDriveTypeSystem || e.tag != tag) continue;
    CStGetLogicalDriveInfo info(e.driveNumber, kDriveInfoProductVersion, 0, "CStGetLogicalDriveInfo");
    CStVersionInfo version;
    if (info.GetStatus() != ST_OK || probe.SendCommand(info) != ST_OK || info.GetProductVersion(version) != ST_OK)
      return "";
    return VersionText(version);
  }
  return "";
}

bool Describe(CStUpdater& owner, wchar_t letter, PlayerSummary* player) {
  LetterProbe probe(owner, letter);
  if (probe.Open() != ST_OK) return false;
  std::uint8_t inquiry[96];
  if (!InquiryNamesPlayer(probe, inquiry)) return false;  // another disk gets nothing else
  player->driveLetter = letter;
  player->deviceName = std::wstring(L"\\\\.\\") + letter + L":";
  player->family = (inquiry[44] << 8) | inquiry[45];
  std::uint8_t serial[19] = {};
  if (probe.ReadSerialNumber(serial, 18)) {
    player->serial.assign(reinterpret_cast<const char*>(serial), strnlen(reinterpret_cast<const char*>(serial), 18));
    while (!player->serial.empty() && player->serial.back() == ' ') player->serial.pop_back();
  }
  std::unique_ptr<std::uint8_t[]> list;
  std::uint32_t length = 0;
  probe.ReadIdentityPlist(list, length);
  if (list && length > 1) {
    ExML plist(std::string(reinterpret_cast<const char*>(list.get()), length - 1));
    plist.Parse();
    if (!KnownUpdaterFamily(player->family) && !plist.UpdaterFamilyId().empty())
      player->family = DecimalFamily(plist.UpdaterFamilyId());
    player->firmwareVersion = plist.VisibleBuildId();
    if (player->serial.empty()) player->serial = plist.SerialNumber();
  }
  // As the count of players: a disk that names the player answers its
  // command-set probe, or it only looks like one (and gets nothing more).
  if (ProbePlayerCommandSet(probe) != ST_OK) {
    *player = PlayerSummary{};
    player->lookAlike = true;
    player->driveLetter = letter;
    player->deviceName = std::wstring(L"\\\\.\\") + letter + L":";
    return true;
  }
  // As discovery: a player that names no family is of family 129.
  if (!KnownUpdaterFamily(player->family)) player->family = kUpdaterFamily129;
  CStGetLogicalTable read(kMaxLogicalDrives, "CStGetLogicalTable");
  LogicalDriveTable table{};
  if (read.GetStatus() == ST_OK && probe.SendCommand(read) == ST_OK && read.GetTable(table) == ST_OK &&
      table.count <= kMaxLogicalDrives) {
    for (std::uint32_t i = 0; i < table.count; ++i) player->capacityBytes += table.entries[i].size;
    if (player->firmwareVersion.empty()) player->firmwareVersion = ProductVersion(probe, owner.GetConfigInfo(), table);
  } else {
    player->blankMedia = true;
  }
  return true;
}

}  // namespace

std::vector<PlayerSummary> SurveyPlayers(CStUpdater& owner) {
  std::vector<PlayerSummary> players;
  const plat::DWORD present = plat::GetLogicalDrives();
  for (int i = 1; i < 26; ++i) {  // A: is never probed
    if ((present & (1u << i)) == 0) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    const wchar_t root[4] = {letter, L':', L'\\', 0};
    if (plat::GetDriveTypeW(root) != plat::DRIVE_REMOVABLE) continue;
    PlayerSummary player;
    if (Describe(owner, letter, &player)) players.push_back(player);
  }
  for (int n = 0; n < 100; ++n) {
    const std::wstring path = L"\\\\.\\StMp3RecDevice" + std::to_wstring(n);
    plat::HANDLE h = plat::CreateFileW(path.c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE, plat::FILE_SHARE_READ,
                                       nullptr, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED, nullptr);
    if (h == plat::INVALID_HANDLE_VALUE) continue;
    plat::CloseHandle(h);
    PlayerSummary player;
    player.recovery = true;
    player.deviceName = path;
    player.recoveryIndex = n;
    players.push_back(player);
  }
  return players;
}

std::string ByteCountText(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
  }
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}
