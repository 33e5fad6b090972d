// AutoPlay suppression: the canceller's answers, its registration in the
// simulated machine's running object table and registry, and what the
// machine's shell does when a volume appears while it is registered, after
// it is revoked, and when the registration failed.
#include "app/query_cancel_autoplay.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/registry.h"
#include "platform/running_object_table.h"
#include "platform/sim/plain_disk.h"
#include "platform/sim/simulated_machine.h"
#include "support/session_world.h"
#include "support/world.h"

namespace {

using namespace plat;

constexpr const wchar_t* kClasses =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\CancelAutoplay\\CLSID";

// A USB stick put in while the utility runs.
std::shared_ptr<sim::SimDisk> PutInStick(sim::SimulatedMachine& machine, wchar_t letter) {
  auto target = std::make_shared<sim::PlainDisk>("Stickco", "Pocket 1G", 64ull << 20);
  sim::DiskIdentity id;
  id.vendor = "Stickco";
  id.product = "Pocket 1G";
  id.revision = "1.00";
  id.serial = "SNX";
  id.removable = true;
  auto disk = std::make_shared<sim::SimDisk>(id, target);
  machine.AddDisk(disk, letter);
  return disk;
}

TEST(QueryCancelAutoplay, AnswersForItsTwoInterfacesOnly) {
  const GUID other = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    const char* what;
    IID iid;
    HRESULT result;
  };
  const Case cases[] = {
      {"IUnknown", IID_IUnknown, S_OK},
      {"IQueryCancelAutoPlay", IID_IQueryCancelAutoPlay, S_OK},
      {"IMoniker", IID_IMoniker, E_NOINTERFACE},
      {"IRunningObjectTable", IID_IRunningObjectTable, E_NOINTERFACE},
      {"the canceller's class id", CLSID_QueryCancelAutoplay, E_NOINTERFACE},
      {"another id", other, E_NOINTERFACE},
  };
  auto* canceller = new CQueryCancelAutoplay;
  for (const Case& c : cases) {
    void* out = reinterpret_cast<void*>(std::uintptr_t{0x1234});  // must be overwritten
    EXPECT_EQ(canceller->QueryInterface(c.iid, &out), c.result) << c.what;
    if (c.result == S_OK) {
      EXPECT_EQ(out, static_cast<IQueryCancelAutoPlay*>(canceller)) << c.what;
      EXPECT_EQ(canceller->Release(), 1u) << c.what;  // the reference the query added
    } else {
      EXPECT_EQ(out, nullptr) << c.what;
      EXPECT_EQ(canceller->AddRef(), 2u) << c.what;  // and none was added
      canceller->Release();
    }
  }
  EXPECT_EQ(canceller->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  canceller->Release();
}

TEST(QueryCancelAutoplay, CountsReferencesAndGoesAtTheLast) {
  const int before = CQueryCancelAutoplay::Alive();
  auto* canceller = new CQueryCancelAutoplay;  // count 1
  EXPECT_EQ(CQueryCancelAutoplay::Alive(), before + 1);
  EXPECT_EQ(canceller->AddRef(), 2u);
  EXPECT_EQ(canceller->AddRef(), 3u);
  EXPECT_EQ(canceller->Release(), 2u);
  EXPECT_EQ(canceller->Release(), 1u);
  EXPECT_EQ(CQueryCancelAutoplay::Alive(), before + 1);
  EXPECT_EQ(canceller->Release(), 0u);
  EXPECT_EQ(CQueryCancelAutoplay::Alive(), before);
}

TEST(QueryCancelAutoplay, RefusesEveryVolumeAndContent) {
  auto* canceller = new CQueryCancelAutoplay;
  for (const DWORD content : {0x0u, 0x2u, 0x4u, ARCONTENT_UNKNOWNCONTENT, 0x100u, 0xFFFFFFFFu}) {
    EXPECT_EQ(canceller->AllowAutoPlay(L"E:\\", content, L"KIVO", 0x1234ABCD), S_FALSE) << content;
    EXPECT_EQ(canceller->AllowAutoPlay(L"Z:\\", content, L"", 0), S_FALSE) << content;
  }
  canceller->Release();
}

TEST(AutoplayCanceller, RegisteredItSilencesEveryNewVolumeAndRevokedNoMore) {
  World w;  // the player is at E: already
  w.machine.Shell().ClearDecisions();
  DWORD cookie = 0;
  ASSERT_EQ(RegisterAutoplayCanceller(&cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(CQueryCancelAutoplay::Alive(), 1);  // kept alive by the table alone
  EXPECT_EQ(w.machine.ObjectTable().Registrations(), 1u);
  // Listed for the shell: a string value with no data.
  RegistryValue listed;
  ASSERT_EQ(w.machine.MachineHive().QueryValue(kClasses, kQueryCancelAutoplayValueName, &listed),
            ERROR_SUCCESS);
  EXPECT_EQ(listed.type, REG_SZ);
  EXPECT_TRUE(listed.data.empty());

  // The player unplugged and plugged in again, and a stick put in.
  w.plugged->Unplug();
  w.plugged->Plug();
  std::string label;  // none: the player's data drive has no volume yet
  EXPECT_NE(w.machine.ReadVolumeLabel(L'E', &label), ERROR_SUCCESS);
  auto stick = PutInStick(w.machine, L'G');
  auto decisions = w.machine.Shell().Decisions();
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].path, L"E:\\");
  EXPECT_EQ(decisions[0].label, std::wstring(label.begin(), label.end()));
  EXPECT_EQ(decisions[1].path, L"G:\\");
  for (const auto& d : decisions) {
    EXPECT_FALSE(d.started) << d.path;
    EXPECT_EQ(d.cancellersAsked, 1) << d.path;
  }

  EXPECT_EQ(RevokeAutoplayCanceller(cookie), 0);
  EXPECT_EQ(CQueryCancelAutoplay::Alive(), 0);
  EXPECT_EQ(w.machine.ObjectTable().Registrations(), 0u);
  // The listing stays; with nothing registered under it, AutoPlay starts.
  EXPECT_EQ(w.machine.MachineHive().QueryValue(kClasses, kQueryCancelAutoplayValueName, nullptr),
            ERROR_SUCCESS);
  w.machine.Shell().ClearDecisions();
  w.plugged->Unplug();
  w.plugged->Plug();
  decisions = w.machine.Shell().Decisions();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_TRUE(decisions[0].started);
  EXPECT_EQ(decisions[0].cancellersAsked, 0);
}

TEST(AutoplayCanceller, WithoutRegistrationAutoplayStarts) {
  World w;
  w.machine.Shell().ClearDecisions();
  w.plugged->Unplug();
  w.plugged->Plug();
  const auto decisions = w.machine.Shell().Decisions();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_TRUE(decisions[0].started);
}

TEST(AutoplayCanceller, AFailedRegistrationGivesCookieZeroAndKeepsNothing) {
  World w;
  w.machine.ObjectTable().RefuseRegistrations(E_OUTOFMEMORY);
  DWORD cookie = 0xDEADBEEF;
  EXPECT_EQ(RegisterAutoplayCanceller(&cookie), E_OUTOFMEMORY);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(CQueryCancelAutoplay::Alive(), 0);
  EXPECT_EQ(w.machine.ObjectTable().Registrations(), 0u);
  EXPECT_EQ(RevokeAutoplayCanceller(cookie), 0);  // harmless, and still 0
  w.machine.Shell().ClearDecisions();
  PutInStick(w.machine, L'G');
  const auto decisions = w.machine.Shell().Decisions();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_TRUE(decisions[0].started);
  EXPECT_EQ(RegisterAutoplayCanceller(nullptr), E_POINTER);
}

TEST(AutoplayCanceller, RegisteringMakesTheThreadAnApartment) {
  World w;
  std::thread([] {
    DWORD cookie = 0;
    EXPECT_EQ(RegisterAutoplayCanceller(&cookie), S_OK);
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);  // entered already
    RevokeAutoplayCanceller(cookie);
  }).join();
  EXPECT_EQ(CQueryCancelAutoplay::Alive(), 0);
}

TEST(AutoplayCanceller, RevokeAnswersZeroForAnyCookie) {
  World w;
  DWORD cookie = 0;
  ASSERT_EQ(RegisterAutoplayCanceller(&cookie), S_OK);
  for (const DWORD other : {0u, cookie + 1, 0xFFFFFFFFu}) EXPECT_EQ(RevokeAutoplayCanceller(other), 0);
  EXPECT_EQ(w.machine.ObjectTable().Registrations(), 1u);  // only its own cookie ends it
  EXPECT_EQ(RevokeAutoplayCanceller(cookie), 0);
  EXPECT_EQ(RevokeAutoplayCanceller(cookie), 0);
  EXPECT_EQ(CQueryCancelAutoplay::Alive(), 0);
}

TEST(AutoplayCanceller, WithoutTheRightToListItTheShellDoesNotAsk) {
  World w;
  w.machine.SetAdministrator(false);
  DWORD cookie = 0;
  EXPECT_EQ(RegisterAutoplayCanceller(&cookie), S_OK);  // the registry's refusal is not acted on
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(w.machine.MachineHive().QueryValue(kClasses, kQueryCancelAutoplayValueName, nullptr),
            ERROR_FILE_NOT_FOUND);
  w.machine.Shell().ClearDecisions();
  PutInStick(w.machine, L'G');
  const auto decisions = w.machine.Shell().Decisions();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_TRUE(decisions[0].started);
  RevokeAutoplayCanceller(cookie);
}

TEST(AutoplayCanceller, NotRevokedItEndsWithTheMachine) {
  {
    World w;
    DWORD cookie = 0;
    ASSERT_EQ(RegisterAutoplayCanceller(&cookie), S_OK);
    DWORD second = 0;
    // A second registration under the same class is made, and said so.
    EXPECT_EQ(RegisterAutoplayCanceller(&second), MK_S_MONIKERALREADYREGISTERED);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, cookie);
    EXPECT_EQ(CQueryCancelAutoplay::Alive(), 2);
  }
  EXPECT_EQ(CQueryCancelAutoplay::Alive(), 0);
}

TEST(AutoplayCanceller, NoVolumeOfARestoreStartsAutoplay) {
  SessionWorld s;  // the player in recovery mode: it becomes a disk first
  DWORD cookie = 0;
  ASSERT_EQ(RegisterAutoplayCanceller(&cookie), S_OK);
  s.session->Start();
  ASSERT_TRUE(s.session->RestoreEnabled());
  ASSERT_EQ(s.session->OnRestore(), ST_OK);
  const auto decisions = s.world.machine.Shell().Decisions();
  int playerVolumes = 0;
  for (const auto& d : decisions) {
    if (d.path != L"E:\\") continue;
    ++playerVolumes;
    EXPECT_FALSE(d.started);
  }
  // After the recovery download and after the chip's reset.
  EXPECT_GE(playerVolumes, 2);

  // The restored player put in again: the shell is told its new label.
  s.world.machine.Shell().ClearDecisions();
  s.Replug();
  std::string label;
  ASSERT_EQ(s.world.machine.ReadVolumeLabel(L'E', &label), ERROR_SUCCESS);
  EXPECT_FALSE(label.empty());
  const auto replugged = s.world.machine.Shell().Decisions();
  ASSERT_EQ(replugged.size(), 1u);
  EXPECT_EQ(replugged[0].label, std::wstring(label.begin(), label.end()));
  EXPECT_FALSE(replugged[0].started);
  RevokeAutoplayCanceller(cookie);
}

TEST(AutoplayCanceller, SupportedFromWindows2000AfterItsFirstBuild) {
  struct Case {
    DWORD major, minor, build;
    bool supported;
  };
  const Case cases[] = {
      {5, 1, 2600, true},          // XP
      {5, 2, 3790, true},          // Server 2003
      {6, 0, 6000, true},          // Vista
      {5, 0, 2195, false},         // 2000 as first released
      {5, 0, 2196, true},          // any later build
      {5, 0, 0x10000 | 2195, false},  // only the low 16 bits are the build
      {5, 0, 0x10000 | 2196, true},
      {4, 0, 1381, false},         // NT 4.0: the plain record answers
      {4, 10, 2222, false},        // 98: the 9x platform
      {4, 90, 3000, false},        // Me
  };
  for (const Case& c : cases) {
    sim::SimulatedMachine machine;
    ScopedMachine installed(machine);
    machine.SetVersion(c.major, c.minor);
    machine.SetBuildNumber(c.build);
    EXPECT_EQ(SupportsAutoplayCancel(), c.supported) << c.major << "." << c.minor << " build " << c.build;
  }
}

}  // namespace
