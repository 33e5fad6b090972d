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

// The serial number of the unit serial number page, without the blanks that
// pad it; empty when the page has none.
std::string PageSerial(CStScsi& probe) {
  std::uint8_t serial[19] = {};
  if (!probe.ReadSerialNumber(serial, 18)) return "";
  std::string text(reinterpret_cast<const char*>(serial), strnlen(reinterpret_cast<const char*>(serial), 18));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::unique_ptr<ExML> IdentityPlist(CStScsi& probe) {
  std::unique_ptr<std::uint8_t[]> list;
  std::uint32_t length = 0;
  probe.ReadIdentityPlist(list, length);
  if (!list || length <= 1) return nullptr;
  auto plist = std::make_unique<ExML>(std::string(reinterpret_cast<const char*>(list.get()), length - 1));
  plist->Parse();
  return plist;
}

// The removable drive letters, in order.
std::vector<wchar_t> RemovableLetters() {
  std::vector<wchar_t> letters;
  const plat::DWORD present = plat::GetLogicalDrives();
  for (int i = 1; i < 26; ++i) {  // A: is never probed
    if ((present & (1u << i)) == 0) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    const wchar_t root[4] = {letter, L':', L'\\', 0};
    if (plat::GetDriveTypeW(root) == plat::DRIVE_REMOVABLE) letters.push_back(letter);
  }
  return letters;
}

// The numbers n of the recovery-mode devices "\\.\StMp3RecDeviceN" there are.
std::vector<int> RecoveryDevices() {
  std::vector<int> found;
  for (int n = 0; n < 100; ++n) {
    const std::wstring path = L"\\\\.\\StMp3RecDevice" + std::to_wstring(n);
    plat::HANDLE h = plat::CreateFileW(path.c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE, plat::FILE_SHARE_READ,
                                       nullptr, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED, nullptr);
    if (h == plat::INVALID_HANDLE_VALUE) continue;
    plat::CloseHandle(h);
    found.push_back(n);
  }
  return found;
}

PlayerSummary RecoverySummary(int n) {
  PlayerSummary player;
  player.recovery = true;
  player.deviceName = L"\\\\.\\StMp3RecDevice" + std::to_wstring(n);
  player.recoveryIndex = n;
  return player;
}

bool Describe(CStUpdater& owner, wchar_t letter, PlayerSummary* player) {
  LetterProbe probe(owner, letter);
  if (probe.Open() != ST_OK) return false;
  std::uint8_t inquiry[96];
  if (!InquiryNamesPlayer(probe, inquiry)) return false;  // another disk gets nothing else
  player->driveLetter = letter;
  player->deviceName = std::wstring(L"\\\\.\\") + letter + L":";
  player->family = (inquiry[44] << 8) | inquiry[45];
  player->serial = PageSerial(probe);
  if (const std::unique_ptr<ExML> plist = IdentityPlist(probe)) {
    if (!KnownUpdaterFamily(player->family) && !plist->UpdaterFamilyId().empty())
      player->family = DecimalFamily(plist->UpdaterFamilyId());
    player->firmwareVersion = plist->VisibleBuildId();
    if (player->serial.empty()) player->serial = plist->SerialNumber();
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
  for (const wchar_t letter : RemovableLetters()) {
    PlayerSummary player;
    if (Describe(owner, letter, &player)) players.push_back(player);
  }
  for (const int n : RecoveryDevices()) players.push_back(RecoverySummary(n));
  return players;
}

PlayerRecheck RecheckPlayer(CStUpdater& owner, const PlayerSummary& chosen) {
  PlayerRecheck check;
  bool chosenSeen = false;
  for (const wchar_t letter : RemovableLetters()) {
    if (!chosen.recovery && letter == chosen.driveLetter) {
      // The chosen player's letter: the same disk, if it still names the
      // player and carries the serial number shown.
      LetterProbe probe(owner, letter);
      std::uint8_t inquiry[96];
      if (probe.Open() != ST_OK || !InquiryNamesPlayer(probe, inquiry)) continue;
      ++check.inSight;
      std::string serial = PageSerial(probe);
      if (serial.empty()) {
        if (const std::unique_ptr<ExML> plist = IdentityPlist(probe)) serial = plist->SerialNumber();
      }
      chosenSeen = serial == chosen.serial;
      continue;
    }
    // Any other disk is looked at as the survey looks at it: another player
    // there means the chosen one is not alone.
    PlayerSummary other;
    if (Describe(owner, letter, &other) && !other.lookAlike) ++check.inSight;
  }
  const std::vector<int> recovery = RecoveryDevices();
  check.inSight += static_cast<std::uint32_t>(recovery.size());
  check.player = chosen;
  // A player in recovery mode says nothing about itself: it is the one chosen
  // when it is the only device in recovery mode on the port kept (renumbered
  // now that the others are out of sight).
  if (chosen.recovery && recovery.size() == 1) {
    chosenSeen = true;
    check.player = RecoverySummary(recovery[0]);
  }
  check.same = chosenSeen && check.inSight == 1;
  return check;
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
