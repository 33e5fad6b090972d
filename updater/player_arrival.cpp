/*
 * Holds the caller, within a time limit, until a player can be used, pumping the view's events
 * between looks at the session. Both loops read the machine's device-change count before they look
 * and then wait on that reading, so a change that comes during the look is not missed.
 */
#include "updater/player_arrival.h"

#include <algorithm>

#include "platform/device_change.h"
#include "platform/sync.h"
#include "updater/device_change_queue.h"
#include "updater/restore_session.h"

PlayerArrival WaitForPlayer(CRestoreSession& session, RestoreView& view, const DeviceChangeQueue& changes,
                            plat::DWORD timeoutMs, plat::DWORD pollMs) {
  const plat::ULONGLONG start = plat::GetTickCount64();
  std::uint64_t seen = changes.Announced();
  // The first round always counts, so a player already connected is found even with a timeout of
  // 0.
  bool count = true;
  for (;;) {
    // Taken before the players are counted: a change meanwhile ends the wait.
    const plat::ULONGLONG machineSeen = plat::DeviceChangeCount();
    if (session.RightsRefused()) return PlayerArrival::kRefused;
    if (count && session.CountPlayers() > 0) return PlayerArrival::kArrived;
    // The wait below is cut to the time left: with a timeout of 1000, 950 waited and a poll of
    // 100, it lasts 50 at most. A poll of 0 becomes 1, so the loop does not spin.
    const plat::ULONGLONG waited = plat::GetTickCount64() - start;
    if (waited >= timeoutMs) return PlayerArrival::kTimedOut;
    // Until the machine's next device change, or the next pump at the latest.
    plat::WaitForDeviceChange(machineSeen, static_cast<plat::DWORD>(std::min<plat::ULONGLONG>(
                                               std::max<plat::DWORD>(pollMs, 1), timeoutMs - waited)));
    view.PumpEvents();
    const std::uint64_t now = changes.Announced();
    // Players are counted again only if a notification was announced since the last reading; a
    // round without one just pumps events.
    count = now != seen;
    seen = now;
  }
}

bool WaitForRecoveredPlayer(CRestoreSession& session, RestoreView& view, plat::DWORD timeoutMs, plat::DWORD pollMs) {
  const plat::ULONGLONG start = plat::GetTickCount64();
  for (;;) {
    // Taken before looking: a change meanwhile ends the wait at once.
    const plat::ULONGLONG seen = plat::DeviceChangeCount();
    view.PumpEvents();
    // Readiness is tested before the reasons to give up and before the time limit, so a player
    // ready in the last round still counts.
    if (session.RestoreEnabled()) return true;
    if (session.RightsRefused() || !session.RecoveryFirmwareSent() || session.MostPlayersSeen() >= 2) return false;
    const plat::ULONGLONG waited = plat::GetTickCount64() - start;
    if (waited >= timeoutMs) return false;
    plat::WaitForDeviceChange(
        seen, static_cast<plat::DWORD>(std::min<plat::ULONGLONG>(std::max<plat::DWORD>(pollMs, 1), timeoutMs - waited)));
  }
}
