// A restore that kivo-restore --record kept in the virtual machine
// (tests/traces/vm_restore.trace: the emulated player on the guest's USB
// bus, a USB stick beside it), played again through the Linux backend: its
// disks come and go in a sysfs tree made from the trace, and every request
// the program makes is answered from the trace. The program must ask
// exactly what it asked then, in the same order, or the replay names the
// first request that departs. Waits take no time: the machine's clock is
// the simulated one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "updater/player_survey.h"
#include "updater/restore_session.h"
#include "app/st_resource.h"
#include "core/st_config_info.h"
#include "platform/device_change.h"
#include "platform/linux/linux_devices.h"
#include "platform/linux/replay_exchange.h"
#include "platform/handle.h"
#include "platform/machine.h"
#include "platform/sim/simulated_machine.h"
#include "platform/sync.h"
#include "support/session_world.h"
#include "support/temp_dir.h"
#include "updater/st_updater.h"

namespace {

namespace fs = std::filesystem;
using namespace plat::linux_devices;

const fs::path kTrace = fs::path(KIVO_SOURCE_DIR) / "tests/traces/vm_restore.trace";

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// The sysfs tree and /dev of the traced machine, following its disks.
class TracedDisks {
 public:
  explicit TracedDisks(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "sys/block");
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "proc");
    std::ofstream(root_ / "mounts");
  }
  // A disk the program removes goes by the program's own removal
  // (RemoveDevice: its USB device's "remove" attribute, which RemovedDisks
  // counts), not by the gone that follows its remove in the trace.
  void Apply(const TraceEvent& event) {
    if (event.kind == TraceEvent::kDisk) Add(event.disk);
    if (event.kind == TraceEvent::kRemove) removing_.insert(event.gone);
    if (event.kind == TraceEvent::kGone && removing_.erase(event.gone) == 0) Remove(event.gone);
  }
  // The USB devices whose "remove" attribute was written.
  int RemovedDisks() const {
    int removed = 0;
    for (int n = 1; n <= usbDevices_; ++n) {
      std::ifstream in(root_ / "sys/devices/pci0/usb1" / ("1-" + std::to_string(n)) / "remove");
      std::string text;
      removed += (in >> text) && text == "1" ? 1 : 0;
    }
    return removed;
  }
  std::string Sys() const { return (root_ / "sys").string(); }
  std::string Dev() const { return (root_ / "dev").string(); }
  std::string Proc() const { return (root_ / "proc").string(); }
  std::string Mounts() const { return (root_ / "mounts").string(); }

 private:
  void Add(const TraceDisk& d) {
    const std::string n = std::to_string(++usbDevices_);
    const fs::path usb = root_ / "sys/devices/pci0/usb1" / ("1-" + n);
    Put(usb / "idVendor", d.usbVendorId);
    Put(usb / "idProduct", d.usbProductId);
    Put(usb / "serial", d.usbSerial);
    Put(usb / "busnum", "1");
    Put(usb / "devnum", n);
    std::ofstream(usb / "remove");  // taken off the bus by writing it, as root does
    const fs::path relative = fs::path("devices/pci0/usb1") / ("1-" + n) / ("1-" + n + ":1.0") / ("host" + n) /
                              ("target" + n + ":0:0") / (n + ":0:0:0");
    const fs::path scsi = root_ / "sys" / relative;
    Put(scsi / "vendor", d.vendor);
    Put(scsi / "model", d.model);
    Put(scsi / "rev", d.revision);
    fs::create_directories(scsi / "scsi_generic" / d.generic);
    const fs::path block = root_ / "sys/block" / d.name;
    fs::remove_all(block);
    Put(block / "removable", "1");
    Put(block / "size", std::to_string(d.sizeBytes / 512));
    Put(block / "queue/logical_block_size", std::to_string(d.blockBytes));
    fs::create_directory_symlink(fs::path("../..") / relative, block / "device");
    std::ofstream(root_ / "dev" / d.name);
    std::ofstream(root_ / "dev" / d.generic);
  }
  void Remove(const std::string& name) { fs::remove_all(root_ / "sys/block" / name); }

 public:
  // What the kernel does when the USB device's "remove" attribute is
  // written: the disk leaves at once.
  RemovalStep RemoveDevice(const SysfsDisk& disk) {
    const RemovalStep step = RemoveThroughSysfs(disk);
    if (step.result == RemovalResult::kRemoved) Remove(disk.name);
    return step;
  }

 private:
  fs::path root_;
  int usbDevices_ = 0;
  std::set<std::string> removing_;
};

// The simulated machine's host services (its clock among them) with the
// Linux backend as its devices.
class ReplayMachine : public plat::Machine {
 public:
  ReplayMachine(const std::string& traceText, const fs::path& root) : disks(root) {
    std::string error;
    std::vector<TraceEvent> events;
    parsed = ParseTrace(traceText, &events, &error);
    EXPECT_TRUE(parsed) << error;
    trace = std::make_shared<ReplayTrace>(std::move(events));
    for (const TraceEvent& e : trace->Leading()) disks.Apply(e);
    trace->OnDiskEvent([this](const TraceEvent& e) { disks.Apply(e); });
    devices = std::make_unique<LinuxDevices>(disks.Sys(), disks.Dev(), disks.Mounts());
    ReleaseWays ways;
    ways.procRoot = disks.Proc();
    ways.removeThroughSysfs = [this](const SysfsDisk& disk) { return disks.RemoveDevice(disk); };
    devices->SetReleaseWays(ways);
    devices->SetExchangeMaker([t = trace](const SysfsDisk& disk) -> std::shared_ptr<Exchange> {
      return std::make_shared<ReplayExchange>(t, disk.genericName);
    });
  }
  plat::HostServices& Host() override { return host; }
  plat::DeviceNamespace& Devices() override { return *devices; }

  bool parsed = false;
  TracedDisks disks;
  plat::sim::SimulatedMachine host;
  std::shared_ptr<ReplayTrace> trace;
  std::unique_ptr<LinuxDevices> devices;
};

// kivo-restore --yes as it ran in the guest: the count of players, their
// survey (device changes held until then), the session's start and the
// restore.
struct ReplayedRestore {
  explicit ReplayedRestore(const std::string& traceText)
      : machine(traceText, dir.Path() / "machine"), installed(machine) {
    const std::string copy = dir.File("fw");
    fs::copy(KIVO_FIRMWARE_DIR, copy, fs::copy_options::recursive);
    config.SetFirmwareFolder128(copy + "/128");
    config.SetFirmwareFolder129(copy + "/129");
    config.SetComponentFolder(copy + "/129");
    config.SetResourceManager(&resource);
    updater.SetResource(&resource);
    session = std::make_unique<CRestoreSession>(updater, resource, config, view);
    view.session = session.get();
    updater.SetProgress(session.get());
    plat::SetDeviceChangeSink(&view.changes);
  }
  ~ReplayedRestore() { plat::SetDeviceChangeSink(nullptr); }

  // On a thread of the platform, as the console's session runs on its main
  // thread: the simulated clock then moves only while the session waits, so
  // every answer of the replay comes while the session waits for it.
  StStatus Run() {
    struct Call {
      ReplayedRestore* self;
      StStatus code = ST_ERR_GENERIC;
    } call{this};
    const plat::HANDLE thread = plat::CreateThread(
        nullptr, 0,
        [](void* argument) -> plat::DWORD {
          auto* c = static_cast<Call*>(argument);
          c->code = c->self->RunSession();
          return 0;
        },
        &call, 0, nullptr);
    if (thread == nullptr) return ST_ERR_GENERIC;
    plat::WaitForSingleObject(thread, plat::INFINITE);
    plat::CloseHandle(thread);
    return call.code;
  }
  StStatus RunSession() {
    // Device changes wait until the session starts, whose look supersedes them.
    view.holdChanges = true;
    players = session->CountPlayers();
    surveyed = SurveyPlayers(updater).size();
    view.changes.Discard();
    view.holdChanges = false;
    session->Start();
    view.PumpEvents();
    if (!session->RestoreEnabled()) return ST_ERR_NO_DEVICE;
    return session->OnRestore();
  }

  TempDir dir;
  ReplayMachine machine;
  plat::ScopedMachine installed;
  CStConfigInfo config;
  CStUpdater updater{&config};
  CStResource resource{&config, 0x0409};
  RecordingView view;
  std::unique_ptr<CRestoreSession> session;
  std::uint32_t players = 0;
  std::size_t surveyed = 0;
};

TEST(TraceReplay, TheVirtualMachinesRestoreAsksWhatItAskedThen) {
  const std::string text = ReadAll(kTrace);
  ASSERT_FALSE(text.empty()) << kTrace;
  ReplayedRestore r(text);
  ASSERT_TRUE(r.machine.parsed);
  const StStatus code = r.Run();
  EXPECT_EQ(r.machine.trace->Departure(), "");
  EXPECT_EQ(code, ST_OK);
  EXPECT_EQ(r.players, 1u);
  EXPECT_EQ(r.machine.trace->Answered(), r.machine.trace->ExchangeCount());
  // A whole restore: the format alone writes, flushes and reads back over a hundred times.
  EXPECT_GT(r.machine.trace->ExchangeCount(), 300u);
  EXPECT_EQ(r.machine.disks.RemovedDisks(), 1);  // ejected, the player only
}

}  // namespace
