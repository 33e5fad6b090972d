// Finding the player on the Windows 9x family: each host adapter of the ASPI
// layer is asked for its INQUIRY, and only one that names the player gets
// the command-set probe. The player's drive letter then comes from its BIOS
// drive number and the drive map, or from the SCSI enumeration keys of the
// registry.
#include <cstring>
#include <string>
#include <vector>

#include "core/st_config_info.h"
#include "core/st_device_owner.h"
#include "core/updater_family.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/storage.h"
#include "transport/st_scsi_9x.h"
#include "transport/st_scsi_player.h"

using namespace plat;

namespace {

// A registry text value of a key, narrow, or empty.
std::string TextValue(HKEY key, const char* name) {
  char buffer[64] = {};
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  if (plat::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return "";
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

}  // namespace

StStatus CStScsi_9x::FindPlayerDrive() {
  if (supportEntry_ == nullptr || commandEntry_ == nullptr) return ST_ERR_ASPI_STATUS;
  SRB_HAInquiry adapters{};
  adapters.SRB_Cmd = SC_HA_INQUIRY;
  if (commandEntry_(&adapters) != SS_COMP) return ST_ERR_SCSI_COMMAND;
  const std::uint8_t count = adapters.HA_Count;
  driveLetter_ = 0;
  for (std::uint32_t a = 0; a < count && a < kNoHostAdapter; ++a) {
    hostAdapter_ = static_cast<std::uint8_t>(a);
    std::uint8_t data[96];
    if (!InquiryNamesPlayer(*this, data)) continue;
    bool answer = false;
    if (ProbePlayerCommandSet(*this, &answer) != ST_OK) continue;
    if (!answer) {
      hostAdapter_ = kNoHostAdapter;
      continue;
    }
    wchar_t letter = 0;
    if (LetterFromBiosUnit(hostAdapter_, letter) != ST_OK) {
      const StStatus s = LetterFromRegistry(data, letter);
      if (s != ST_OK) {
        hostAdapter_ = kNoHostAdapter;
        return s;
      }
    }
    // The family in the pass-through transport's order: INQUIRY, then the
    // property list; a player that names neither is of family 129, the one
    // the probe found.
    updaterFamily_ = NamedUpdaterFamily(*this, data);
    if (updaterFamily_ == 0) updaterFamily_ = kUpdaterFamily129;
    driveLetter_ = letter;
    return ST_OK;
  }
  hostAdapter_ = kNoHostAdapter;
  return ST_ERR_DEVICE_NOT_FOUND;
}

StStatus CStScsi_9x::LetterFromBiosUnit(std::uint8_t adapter, wchar_t& letter) {
  SRB_GetDiskInfo info{};
  info.SRB_Cmd = SC_GET_DISK_INFO;
  info.SRB_HaId = adapter;
  if (commandEntry_(&info) != SS_COMP || info.SRB_Int13HDriveInfo < 0x80) return ST_ERR_NOT_INT13_DRIVE;
  const std::uint8_t unit = info.SRB_Int13HDriveInfo;
  HANDLE vwin32 = OpenVwin32();
  if (vwin32 == INVALID_HANDLE_VALUE) return ST_ERR_DEVICE_OPEN;
  StStatus result = ST_ERR_DRIVE_MAP;
  for (wchar_t candidate = L'A'; candidate <= L'Z'; ++candidate) {
    DRIVE_MAP_INFO map;
    if (QueryDriveMap(vwin32, candidate, map) == ST_OK && map.dmiInt13Unit == unit) {
      letter = candidate;
      result = ST_OK;
      break;
    }
  }
  plat::CloseHandle(vwin32);
  return result;
}

StStatus CStScsi_9x::LetterFromRegistry(const std::uint8_t (&inquiry)[96], wchar_t& letter) {
  const CStConfigInfo* config = owner_ ? owner_->GetConfigInfo() : nullptr;
  std::string vendor = CStConfigInfo::kInquiryVendor;
  std::string product = CStConfigInfo::kInquiryProduct;
  if (config) {
    config->GetInquiryVendor(vendor);
    config->GetInquiryProduct(product);
  }
  // The first character of the product revision, as the device reports it.
  const char revision = static_cast<char>(inquiry[32]);
  std::string name = vendor + product + revision;
  for (char& c : name) {
    if (c == ' ') c = '_';
  }

  std::vector<wchar_t> letters;
  HKEY device = nullptr;
  const std::string path = "ENUM\\SCSI\\" + name;
  if (plat::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &device) == ERROR_SUCCESS) {
    for (DWORD index = 0;; ++index) {
      char instance[256];
      DWORD size = sizeof instance;
      const LONG found = plat::RegEnumKeyExA(device, index, instance, &size, nullptr, nullptr, nullptr, nullptr);
      if (found == ERROR_MORE_DATA) continue;
      if (found != ERROR_SUCCESS) break;
      HKEY key = nullptr;
      if (plat::RegOpenKeyExA(device, instance, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      const std::string lun = TextValue(key, "SCSILUN");
      const std::string assigned = TextValue(key, "CurrentDriveLetterAssignment");
      plat::RegCloseKey(key);
      if (lun.empty() || lun[0] != '0' || assigned.empty()) continue;
      char x = assigned[0];
      if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
      if (x < 'A' || x > 'Z') continue;
      const char root[4] = {x, ':', '\\', 0};
      if (plat::GetDriveTypeA(root) != DRIVE_REMOVABLE) continue;
      const auto wide = static_cast<wchar_t>(x);
      bool known = false;
      for (wchar_t l : letters) known = known || l == wide;
      if (!known) letters.push_back(wide);
    }
    plat::RegCloseKey(device);
  }
  // A missing key (ST_ERR_ENUM_KEY) leaves the collection empty.
  if (letters.empty()) return ST_ERR_NO_DRIVE_LETTER;
  if (letters.size() == 1) {
    letter = letters[0];
    return ST_OK;
  }
  HANDLE vwin32 = OpenVwin32();
  if (vwin32 == INVALID_HANDLE_VALUE) return ST_ERR_NO_DRIVE_LETTER;
  StStatus result = ST_ERR_NO_DRIVE_LETTER;
  for (wchar_t candidate : letters) {
    DRIVE_MAP_INFO map;
    if (QueryDriveMap(vwin32, candidate, map) == ST_OK && map.dmiFlags == 0x0F && map.dmiInt13Unit == 0xFF) {
      letter = candidate;
      result = ST_OK;
      break;
    }
  }
  plat::CloseHandle(vwin32);
  return result;
}
