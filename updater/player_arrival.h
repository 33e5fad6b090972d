// Waiting for a player to be connected (kivo-restore --wait): the front-end's
// events are pumped, so the device-change notifications reach the restore
// session as they would a window, and the players are counted again
// whenever the machine has announced a change. Between two pumps it waits
// for the machine's next device change, so a player is seen as it arrives,
// and pumps every pollMs all the same. Bounded by the machine's clock:
// virtual on the simulated machine, so tests never wait.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

class CRestoreSession;
class DeviceChangeQueue;
class RestoreView;

enum class PlayerArrival {
  kArrived,   // a player is connected
  kRefused,   // one came whose nodes this user may not open (the session said so)
  kTimedOut,  // none came in time
};

PlayerArrival WaitForPlayer(CRestoreSession& session, RestoreView& view, const DeviceChangeQueue& changes,
                            plat::DWORD timeoutMs, plat::DWORD pollMs = 100);

// After a player in recovery mode was sent its firmware (kivo-restore): it
// restarts as a disk, which the bus brings some seconds later. Waits until
// the session offers it for a restore, refuses the rights, has seen more
// than one player, or no longer counts the firmware as sent, or until
// timeoutMs of the machine's clock are up. Between two looks it waits for
// the machine's next device change, and pollMs at most, then pumps the
// front-end's events. True when the player is ready to restore.
bool WaitForRecoveredPlayer(CRestoreSession& session, RestoreView& view, plat::DWORD timeoutMs,
                            plat::DWORD pollMs = 100);
