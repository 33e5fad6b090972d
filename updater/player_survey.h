// The players connected, each described by what it answers to the read-only
// identity queries alone: INQUIRY and its information pages (serial number,
// identity property list), the command-set probe where the family is not
// given otherwise, the drive table and the player drive's product version.
// Nothing is written, erased, reset or read from the media, so the survey
// may run before the user has agreed to a restore (kivo-restore --list and
// its confirmation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CStUpdater;

struct PlayerSummary {
  bool recovery = false;          // in recovery mode; nothing else is known then
  // Names the player in its INQUIRY but does not answer its command-set
  // probe: not a player (never counted, never written); only its drive
  // letter and device name are known.
  bool lookAlike = false;
  std::string serial;             // empty: unknown
  std::int32_t family = 0;        // 128 or 129; 0: unknown
  std::uint64_t capacityBytes = 0;  // all drives of the drive table; 0: unknown
  bool blankMedia = false;        // no drive table: no firmware on the player
  std::string firmwareVersion;    // the visible build, else the product version; empty: unknown
  wchar_t driveLetter = 0;        // 0: none
  std::wstring deviceName;        // "\\.\E:", "\\.\StMp3RecDevice0"
  int recoveryIndex = -1;         // the n of "\\.\StMp3RecDeviceN"
};

// Drive letters in order (look-alikes among them), then the recovery-mode
// devices. owner: the
// updater whose configuration names the player and whose command-set
// variant the probe may set (as discovery does).
std::vector<PlayerSummary> SurveyPlayers(CStUpdater& owner);

// After every other player was taken out of sight (kivo-restore --player):
// whether what is left is the player chosen from the survey, alone, asking
// no more than it takes to tell. For a disk: its INQUIRY and its serial
// number at the chosen letter (the property list's only where the page has
// none), so a player swapped in meanwhile is caught by its serial number.
// For one in recovery mode: that it is the only such device. Every other
// disk in sight is described as the survey describes it; a player among
// them (or any device in recovery mode beside a disk) means not alone.
struct PlayerRecheck {
  std::uint32_t inSight = 0;  // the players in sight, the chosen one among them
  bool same = false;          // the chosen player, and nothing else
  PlayerSummary player;       // the chosen player as it is now named
};
PlayerRecheck RecheckPlayer(CStUpdater& owner, const PlayerSummary& chosen);

// "16.0 MiB": a byte count as a person reads it.
std::string ByteCountText(std::uint64_t bytes);
