// The claim of one process on an emulated player's folder: an exclusive
// lock on the folder's player.lock, held while the process drives the
// player (a restore, kivo-emu serve, kivo-emu fault). Two processes driving
// one player at once would each write its state and media over the other's.
// The claim ends with the process, however it ends; the file, which holds
// the claiming process's id for the refusal's text, stays.
#pragma once

#include <string>

#include "platform/os/os_file.h"

namespace emu {

inline constexpr const char* kLockFile = "player.lock";

class PlayerLock {
 public:
  PlayerLock() = default;
  ~PlayerLock();
  PlayerLock(const PlayerLock&) = delete;
  PlayerLock& operator=(const PlayerLock&) = delete;

  // Claims the player of an existing folder. False with the reason when
  // another process holds it ("in use by process N") or the lock file
  // cannot be had (a link, not a regular file, a folder that cannot be
  // written).
  bool Claim(const std::string& directory, std::string* error);
  bool Held() const { return file_.IsOpen(); }
  // After a claim refused because another process holds the player: that
  // process's id ("" when its file does not say).
  const std::string& Holder() const { return holder_; }
  bool HeldElsewhere() const { return heldElsewhere_; }

 private:
  plat::os::File file_;
  bool heldElsewhere_ = false;
  std::string holder_;
};

}  // namespace emu
