// Waiting for a player (kivo-restore --wait) on the simulated machine, whose
// virtual clock makes every wait instant: the user plugs the player in while
// the program pumps its events, or never does; and a player whose nodes the
// user may not open is named as such instead of being waited for in vain.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/device_change.h"
#include "platform/handle.h"
#include "platform/sync.h"
#include "support/session_world.h"
#include "support/machine_thread.h"
#include "updater/device_change_queue.h"
#include "updater/player_arrival.h"
#include "updater/restore_session.h"

namespace {

// A view whose k-th pump is when the user does something (plugs the player in, say).
class UserAtTheDesk : public RecordingView {
 public:
  void PumpEvents() override {
    ++pumps;
    if (pumps == actAt && act) act();
    RecordingView::PumpEvents();
  }
  int pumps = 0;
  int actAt = -1;
  std::function<void()> act;
};

struct WaitingDesk {
  WaitingDesk() : world(emu::PlayerState{}, true, L'E', /*plugPlayer=*/false) {
    UseFirmwareCopy(world);
    session = std::make_unique<CRestoreSession>(world.updater, world.resource, world.config, view);
    view.session = session.get();
    world.updater.SetProgress(session.get());
    plat::SetDeviceChangeSink(&view.changes);
  }
  ~WaitingDesk() { plat::SetDeviceChangeSink(nullptr); }
  void Plug() { world.plugged = std::make_unique<emu::PlayerWorld>(world.machine, world.emulated, L'E'); }

  World world;
  UserAtTheDesk view;
  std::unique_ptr<CRestoreSession> session;
};

TEST(PlayerArrival, WaitsOnTheMachinesClockUntilAPlayerIsPluggedOrTheTimeIsUp) {
  struct Case {
    const char* name;
    int plugAt;  // the pump at which the player is plugged in; -1: never
    plat::DWORD timeoutMs;
    PlayerArrival result;
    plat::ULONGLONG waitedMs;  // on the virtual clock
  };
  const Case cases[] = {
      {"plugged at the seventh pump", 7, 30000, PlayerArrival::kArrived, 700},
      {"plugged at the first pump", 1, 30000, PlayerArrival::kArrived, 100},
      {"never plugged", -1, 5000, PlayerArrival::kTimedOut, 5000},
      {"a bound that is not a multiple of the poll", -1, 250, PlayerArrival::kTimedOut, 250},
      {"no time to wait", -1, 0, PlayerArrival::kTimedOut, 0},
  };
  for (const Case& c : cases) {
    WaitingDesk desk;
    desk.view.actAt = c.plugAt;
    desk.view.act = [&desk] { desk.Plug(); };
    ASSERT_EQ(desk.session->CountPlayers(), 0u);
    const plat::ULONGLONG start = plat::GetTickCount64();
    EXPECT_EQ(WaitForPlayer(*desk.session, desk.view, desk.view.changes, c.timeoutMs), c.result) << c.name;
    EXPECT_EQ(plat::GetTickCount64() - start, c.waitedMs) << c.name;
    // The session saw the arrival as a window would: the player is ready.
    EXPECT_EQ(desk.view.restoreEnabled, c.result == PlayerArrival::kArrived) << c.name;
    EXPECT_TRUE(desk.view.errors.empty()) << c.name;
  }
}

// The user plugs in a player whose nodes they may not open (on Linux: the
// udev rule is missing): the wait ends at once with the rights error, shown
// once, and the player is not offered; with the rights, it is.
TEST(PlayerArrival, APlayerWhoseNodesCannotBeOpenedIsNamedNotWaitedFor) {
  WaitingDesk desk;
  desk.view.actAt = 3;
  desk.view.act = [&desk] {
    desk.world.machine.SetAdministrator(false);
    desk.Plug();
  };
  const plat::ULONGLONG start = plat::GetTickCount64();
  EXPECT_EQ(WaitForPlayer(*desk.session, desk.view, desk.view.changes, 30000), PlayerArrival::kRefused);
  EXPECT_EQ(plat::GetTickCount64() - start, 300u);
  EXPECT_EQ(desk.view.errors, std::vector<StStatus>{ST_ERR_NOT_ADMIN});
  EXPECT_FALSE(desk.view.restoreEnabled);
  EXPECT_TRUE(desk.session->RightsRefused());
  // Another change while the rights are still missing says nothing new.
  desk.world.plugged->Unplug();
  desk.world.plugged->Plug();
  desk.view.PumpEvents();
  EXPECT_EQ(desk.view.errors.size(), 1u);
  EXPECT_FALSE(desk.view.restoreEnabled);
  // The rule installed and the player plugged in again: it is offered.
  desk.world.machine.SetAdministrator(true);
  desk.world.plugged->Unplug();
  desk.world.plugged->Plug();
  desk.view.PumpEvents();
  EXPECT_FALSE(desk.session->RightsRefused());
  EXPECT_TRUE(desk.view.restoreEnabled);
  EXPECT_EQ(desk.view.errors.size(), 1u);
}

struct LaterPlug {
  WaitingDesk* desk;
  plat::DWORD after;
  plat::ULONGLONG at = 0;  // absolute: set as the wait begins
};

plat::DWORD PlugLater(plat::LPVOID p) {
  const auto* later = static_cast<const LaterPlug*>(p);
  const plat::ULONGLONG now = plat::GetTickCount64();
  if (now < later->at) {
    plat::HANDLE never = plat::CreateEventW(nullptr, plat::TRUE, plat::FALSE, nullptr);
    plat::WaitForSingleObject(never, static_cast<plat::DWORD>(later->at - now));
    plat::CloseHandle(never);
  }
  later->desk->Plug();
  return 0;
}

struct Waiting {
  WaitingDesk* desk;
  PlayerArrival result = PlayerArrival::kTimedOut;
  plat::ULONGLONG waited = 0;
  plat::ULONGLONG started = 0;
};

plat::DWORD WaitThere(plat::LPVOID p) {
  auto* w = static_cast<Waiting*>(p);
  const plat::ULONGLONG start = plat::GetTickCount64();
  w->result = WaitForPlayer(*w->desk->session, w->desk->view, w->desk->view.changes, 30000);
  w->waited = plat::GetTickCount64() - start;
  w->started = start;
  return 0;
}

// A player that arrives between two pumps (the bus brings it on a thread of
// its own) ends the wait as it arrives, not at the next pump.
TEST(PlayerArrival, APlayerArrivingBetweenTwoPumpsIsSeenAsItArrives) {
  for (const plat::DWORD after : {250u, 1730u}) {
    SCOPED_TRACE(after);
    WaitingDesk desk;
    LaterPlug later{&desk, after};
    Waiting waiting{&desk};
    OnMachineThread([&] {
      later.at = plat::GetTickCount64() + after;
      plat::HANDLE plugger = plat::CreateThread(nullptr, 0, PlugLater, &later, 0, nullptr);
      plat::HANDLE waiter = plat::CreateThread(nullptr, 0, WaitThere, &waiting, 0, nullptr);
      ASSERT_NE(plugger, nullptr);
      ASSERT_NE(waiter, nullptr);
      EXPECT_EQ(plat::WaitForSingleObject(waiter, 60000), plat::WAIT_OBJECT_0);
      EXPECT_EQ(plat::WaitForSingleObject(plugger, 60000), plat::WAIT_OBJECT_0);
      plat::CloseHandle(waiter);
      plat::CloseHandle(plugger);
    });
    EXPECT_EQ(waiting.result, PlayerArrival::kArrived);
    EXPECT_EQ(waiting.started + waiting.waited, later.at);
    EXPECT_TRUE(desk.view.restoreEnabled);
  }
}

// The bus bringing a player back as a disk after its recovery firmware, at
// a time of the machine's clock (never, when INFINITE).
struct Restarted {
  emu::PlayerWorld* player = nullptr;
  plat::ULONGLONG at = 0;
};

plat::DWORD BackAsADisk(plat::LPVOID p) {
  const auto* back = static_cast<const Restarted*>(p);
  if (back->at == plat::INFINITE) return 0;
  const plat::ULONGLONG now = plat::GetTickCount64();
  if (now < back->at) {
    plat::HANDLE never = plat::CreateEventW(nullptr, plat::TRUE, plat::FALSE, nullptr);
    plat::WaitForSingleObject(never, static_cast<plat::DWORD>(back->at - now));
    plat::CloseHandle(never);
  }
  back->player->Plug();
  return 0;
}

// A player in recovery mode, sent its firmware, comes back as a disk some
// time later: the wait ends as it is offered for a restore, not at the next
// pump; one that never comes back ends the wait at its bound, not ready.
TEST(PlayerArrival, ThePlayerSentItsFirmwareIsReadyAsItComesBackAsADisk) {
  struct Case {
    const char* what;
    plat::DWORD backAfter;  // after the restart; INFINITE: never
    bool ready;
    plat::ULONGLONG waited;  // from the restart to the end of the wait
  };
  const Case cases[] = {
      {"back after 1.73 s", 1730, true, 1730},
      {"back after 0.05 s", 50, true, 50},
      {"never back", plat::INFINITE, false, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionWorld s;
    Restarted back;
    plat::HANDLE bus = nullptr;
    plat::ULONGLONG restartedAt = 0;
    s.world.emulated->onRestart = [&] {
      back.player = s.world.plugged.get();
      restartedAt = plat::GetTickCount64();
      back.at = c.backAfter == plat::INFINITE ? plat::INFINITE : restartedAt + c.backAfter;
      s.world.plugged->Unplug();
      bus = plat::CreateThread(nullptr, 0, BackAsADisk, &back, 0, nullptr);
    };
    bool ready = false;
    plat::ULONGLONG ended = 0;
    OnMachineThread([&] {
      s.session->Start();
      ASSERT_TRUE(s.session->RecoveryFirmwareSent());
      ready = WaitForRecoveredPlayer(*s.session, s.view, 30000);
      ended = plat::GetTickCount64();
      ASSERT_NE(bus, nullptr);
      EXPECT_EQ(plat::WaitForSingleObject(bus, 60000), plat::WAIT_OBJECT_0);
      plat::CloseHandle(bus);
    });
    s.world.emulated->onRestart = nullptr;
    EXPECT_EQ(ready, c.ready);
    EXPECT_EQ(s.session->RestoreEnabled(), c.ready);
    EXPECT_EQ(ended - restartedAt, c.waited);
    EXPECT_TRUE(s.view.errors.empty());
  }
}

}  // namespace
