// Ejection of the player after a restore: its disk is found among the disk
// interfaces by the vendor and product texts it reports, the USB device it
// belongs to by the instance part of that device's id, and the USB device's
// whole subtree is then removed, as "Safely Remove Hardware" does.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

class CUsb {
 public:
  virtual ~CUsb() = default;

  // 0 when a removal of the player's USB device succeeded; 1 when no player
  // disk was found or no removal succeeded; the system error when the USB
  // device list cannot be had.
  std::uint32_t EjectPlayer();
  // 0 and the player's interface path (lower case), or ERROR_NOT_FOUND and
  // an empty text.
  std::uint32_t FindPlayerInterfacePath(std::string& path);

 private:
  // false ends the enumeration.
  bool RemoveIfPlayerParent(plat::HANDLE list, plat::DWORD index, const std::string& playerPath);

  bool removed_ = false;
};
