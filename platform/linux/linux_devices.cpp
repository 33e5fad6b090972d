/*
 * Keeps a set of player disks and recovery USB devices in step with sysfs and offers them through
 * Windows-style device calls. Questions such as OpenDevice or LogicalDrives first call Refresh,
 * which may scan again; RefreshDisks compares the scan with present_ and then tells the base
 * DiskSet what went and what came. An opened disk is wrapped in a NodeHandle, which carries lock,
 * unlock and dismount over to the kernel's side. refreshMutex_ guards the shared maps and settings
 * and is released before disks are added or removed, since listeners may call back.
 */
#include "platform/linux/linux_devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

#include "platform/device_change.h"
#include "platform/last_error.h"
#include "platform/linux/exchange_trace.h"
#include "platform/linux/uevent.h"
#include "platform/linux/usb_eject.h"
#include "platform/storage.h"
#include "platform/text.h"

namespace plat::linux_devices {

namespace {

constexpr CONFIGRET CR_FAILURE = 0x13;
constexpr CONFIGRET CR_ACCESS_DENIED = 0x33;

// A handle on a Linux disk or its volume: the shared disk handle, with the
// lock, dismount and layout changes carried out on the kernel's side too.
class NodeHandle : public Device {
 public:
  NodeHandle(std::shared_ptr<Device> inner, std::shared_ptr<NodeTarget> target, ReleaseWays ways)
      : inner_(std::move(inner)), target_(std::move(target)), ways_(std::move(ways)) {}
  // Covers a handle dropped without an unlock. The handle's own address is the key, the same one
  // LockDisk was given.
  ~NodeHandle() override { target_->ReleaseExclusive(this); }

  DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) override { return inner_->ReadAt(offset, data, size); }
  DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) override {
    return inner_->WriteAt(offset, data, size);
  }
  void WriteAsync(ULONGLONG offset, const void* data, DWORD size, Completion complete) override {
    inner_->WriteAsync(offset, data, size, std::move(complete));
  }
  void CancelPending() override { inner_->CancelPending(); }
  void Closed() override { inner_->Closed(); }

  DeviceResult Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override {
    switch (code) {
      case FSCTL_LOCK_VOLUME: {
        plat::ErrorDetail reason;
        // The kernel's side is locked first and the shared handle second. If the second refuses,
        // the first is given back, so a failed lock leaves neither behind. The reason travels as
        // the thread's error detail, because the code alone says no more than access denied.
        if (!LockDisk(*target_, this, ways_, &reason)) {
          plat::SetLastErrorDetail(std::move(reason));
          return {ERROR_ACCESS_DENIED, 0};
        }
        const DeviceResult r = inner_->Control(code, in, inSize, out, outSize);
        if (r.error != ERROR_SUCCESS) target_->ReleaseExclusive(this);
        return r;
      }
      case FSCTL_UNLOCK_VOLUME: {
        const DeviceResult r = inner_->Control(code, in, inSize, out, outSize);
        // Given up only after the shared side has unlocked, so a refused unlock leaves both locks
        // in place.
        if (r.error == ERROR_SUCCESS) target_->ReleaseExclusive(this);
        return r;
      }
      case FSCTL_DISMOUNT_VOLUME: {
        // Comes before the shared dismount: if a mounted volume cannot be released, the call ends
        // with that error and the inner handle is not told of a dismount.
        const DWORD unmounted = UnmountOwnVolumes(*target_, ways_);
        if (unmounted != ERROR_SUCCESS) return {unmounted, 0};
        return inner_->Control(code, in, inSize, out, outSize);
      }
      case IOCTL_DISK_SET_DRIVE_LAYOUT:
      case IOCTL_DISK_DELETE_DRIVE_LAYOUT: {
        const DeviceResult r = inner_->Control(code, in, inSize, out, outSize);
        // The kernel's partitions follow the new table; while the disk is
        // held that can wait for the next plug, so a refusal is not a failure.
        if (r.error == ERROR_SUCCESS) target_->RereadPartitions();
        return r;
      }
      default: return inner_->Control(code, in, inSize, out, outSize);
    }
  }

 private:
  std::shared_ptr<Device> inner_;
  std::shared_ptr<NodeTarget> target_;
  ReleaseWays ways_;
};

// Changes ASCII letters only, whatever the locale: "kt 1" becomes "KT_1".
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == ' ') c = '_';
  }
  return text;
}

}  // namespace

LinuxDevices::LinuxDevices(std::string sysRoot, std::string devRoot, std::string mountsFile, bool watchEvents,
                           bool lookOnlyOnChange)
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)), mountsFile_(std::move(mountsFile)),
      watchEvents_(watchEvents), lookOnlyOnChange_(lookOnlyOnChange) {}

// Identifies a disk in letters_ and chosen_ across unplugging. With a serial the key follows the
// device even when the kernel gives it another name. Without one only that name is left, as in
// "name:sda", so another disk without a serial that appears there gets the same key.
std::string LinuxDevices::KeyOf(const SysfsDisk& disk) {
  return disk.usbSerial.empty() ? "name:" + disk.name : "usb:" + disk.usbVendorId + ":" + disk.usbProductId + ":" + disk.usbSerial;
}

// Empty for a disk without a USB device. Vendor 4b56, product 0101 and serial "kt 1" give
// USB\VID_4B56&PID_0101\KT_1. DevicesOfClass hands these ids out and RemoveDeviceSubtree compares
// against them, so both have to take them from here.
std::string LinuxDevices::RealUsbInstanceId(const SysfsDisk& disk) {
  if (disk.usbDevicePath.empty()) return {};
  return "USB\\VID_" + Upper(disk.usbVendorId) + "&PID_" + Upper(disk.usbProductId) + "\\" + Upper(disk.usbSerial);
}

// Called with refreshMutex_ held, as it reads and changes letters_. A key gets its earlier letter
// back unless a present disk has it; otherwise D to Z are searched. The result is 0 when all of
// them are taken.
wchar_t LinuxDevices::LetterFor(const std::string& key) {
  std::set<wchar_t> used;
  for (const PresentDisk& d : PresentDisks()) {
    if (d.letter != 0) used.insert(d.letter);
  }
  auto it = letters_.find(key);
  if (it != letters_.end() && used.count(it->second) == 0) return it->second;
  // A letter no other remembered disk had, else any free one.
  for (int pass = 0; pass < 2; ++pass) {
    // If D is remembered for an unplugged disk, a new one gets E in the first pass. The second
    // pass takes such a letter after all, and the older entry stays in the map, so two keys can
    // then share a letter and the disk that is present first has it.
    for (wchar_t letter = L'D'; letter <= L'Z'; ++letter) {
      if (used.count(letter) != 0) continue;
      bool remembered = false;
      for (const auto& [k, l] : letters_) remembered = remembered || (pass == 0 && l == letter && k != key);
      if (remembered) continue;
      letters_[key] = letter;
      return letter;
    }
  }
  return 0;
}

void LinuxDevices::Refresh() {
  // The machine's device events are read from the first question on, by a
  // program that uses devices at all.
  if (watchEvents_) StartDeviceMonitor([this](const DeviceEvent* event) { OnDeviceEvent(event); });
  if (!lookOnlyOnChange_) return RefreshAll();
  // Taken before the look: a change during it makes the next token differ,
  // and the next question looks again.
  const std::string token = SysfsChangeToken(sysRoot_);
  {
    // Held for the comparison alone, because the steps of RefreshAll take the same mutex.
    std::lock_guard guard(refreshMutex_);
    if (token == lastToken_) return;
  }
  RefreshAll();
  // Stored only when the look is done. A thread that asks in the meantime looks too, instead of
  // going on with a set that is not yet up to date.
  std::lock_guard guard(refreshMutex_);
  lastToken_ = token;
}

void LinuxDevices::RefreshAll() {
  RefreshRecoveryDevices();
  RefreshDisks();
}

// Counts the scans of RefreshDisks, which shows whether a question was answered without one.
unsigned long long LinuxDevices::Looks() {
  std::lock_guard guard(refreshMutex_);
  return looks_;
}

// An empty port lifts the limit. The rule also reaches disks already present: one on another port
// is passed over by the scan and then removed as if it had been unplugged.
void LinuxDevices::KeepOnlyUsbPort(const std::string& port) {
  {
    std::lock_guard guard(refreshMutex_);
    onlyPort_ = port;
  }
  // Whatever sysfs's token: the set is filtered anew.
  if (watchEvents_) StartDeviceMonitor([this](const DeviceEvent* event) { OnDeviceEvent(event); });
  RefreshAll();
}

// Replaces the earlier ports rather than adding to them, so a disk comes back once a later call no
// longer names its port.
void LinuxDevices::LeaveOutUsbPorts(const std::set<std::string>& ports) {
  {
    std::lock_guard guard(refreshMutex_);
    leftOut_ = ports;
  }
  if (watchEvents_) StartDeviceMonitor([this](const DeviceEvent* event) { OnDeviceEvent(event); });
  RefreshAll();
}

bool LinuxDevices::LeftOut(const std::string& port) {
  std::lock_guard guard(refreshMutex_);
  return leftOut_.count(port) != 0;
}

// Answers from the set as last seen, without a Refresh. 0 marks a disk that has no letter, so it
// matches nothing. The result is also false when the disk went between the two lookups.
bool LinuxDevices::DiskOfLetter(wchar_t letter, SysfsDisk* disk) {
  for (const PresentDisk& d : PresentDisks()) {
    if (d.letter != letter || letter == 0) continue;
    const std::shared_ptr<NodeTarget> target = TargetOf(d.disk);
    if (!target) return false;
    *disk = target->Info();
    return true;
  }
  return false;
}

// Looks only at the side the event concerns. lastToken_ is left as it was, so a later question
// whose token differs still makes its own look.
void LinuxDevices::OnDeviceEvent(const DeviceEvent* event) {
  if (event == nullptr) return RefreshAll();  // events were lost: look at everything
  const EventReaction reaction = ReactionTo(*event, RecoveryUsbIds());
  if (reaction.recoveryDevices) RefreshRecoveryDevices();
  if (reaction.disks) RefreshDisks();
}

// Works in two steps: under refreshMutex_ the scan is compared with present_ and the differences
// are collected in gone and arrived; then the base set is told. Removals come before arrivals, so
// that the letter of a replaced disk is free for its successor.
void LinuxDevices::RefreshDisks() {
  std::vector<std::shared_ptr<devices::Disk>> gone;
  std::vector<std::pair<std::shared_ptr<devices::Disk>, wchar_t>> arrived;
  {
    std::lock_guard guard(refreshMutex_);
    ++looks_;
    const std::vector<SysfsDisk> scanned = ScanRemovableDisks(sysRoot_);
    std::set<std::string> seen;
    for (const SysfsDisk& disk : scanned) {
      // Another disk is not taken into the set: no letter, no interface, and
      // not one command, the identity queries included.
      if (!NamesPlayer(disk)) continue;
      // A player set apart from the one the program keeps (KeepOnlyUsbPort).
      const std::string port = std::filesystem::path(disk.usbDevicePath).filename().string();
      // The port is the last part of the USB device's path, such as "1-2". It is empty for a disk
      // without one, so any onlyPort_ shuts that disk out.
      if ((!onlyPort_.empty() && port != onlyPort_) || leftOut_.count(port) != 0) continue;
      auto it = present_.find(disk.name);
      if (it != present_.end()) {
        const SysfsDisk& known = it->second.target->Info();
        // The same name for another device (unplugged and replaced between two looks).
        if (known.genericName == disk.genericName && KeyOf(known) == KeyOf(disk) && known.sizeBytes == disk.sizeBytes) {
          // The only case in which a known disk stays as it is. Another generic node, key or size
          // under the same name falls through and is replaced below.
          seen.insert(disk.name);
          continue;
        }
      }
      seen.insert(disk.name);
      if (it != present_.end()) {
        RecordGone(it->second.target->Info());
        gone.push_back(it->second.disk);
        present_.erase(it);
      }
      const std::string key = KeyOf(disk);
      // Remembers the choice by key, not by object, so a disk that is unplugged and found again
      // gets AllowMedia below without being chosen anew. It takes refreshMutex_ itself and
      // therefore must not be called from within this scan.
      auto chosen = [this, key] {
        std::lock_guard chosenGuard(refreshMutex_);
        chosen_[key] = true;
      };
      std::shared_ptr<NodeTarget> target =
          targetMaker_ ? targetMaker_(disk, chosen)
                       : std::make_shared<NodeTarget>(disk, devRoot_, mountsFile_, chosen, MakeExchange(disk));
      // A maker may decline a disk. It then gets no entry in present_, and the next scan offers it
      // again.
      if (!target) continue;
      if (chosen_.count(key) != 0) target->AllowMedia();
      devices::DiskIdentity identity;
      identity.vendor = disk.vendor;
      identity.product = disk.model;
      identity.revision = disk.revision;
      identity.serial = disk.usbSerial;
      identity.removable = true;
      identity.bus = disk.usbDevicePath.empty() ? "scsi" : "usbstor";
      auto made = std::make_shared<devices::Disk>(identity, target);
      present_[disk.name] = {made, target};
      // The letter stays 0 until the removals below have freed theirs.
      arrived.push_back({made, 0});
    }
    // Drops what the scan no longer shows, together with disks that a port rule now leaves out.
    for (auto it = present_.begin(); it != present_.end();) {
      if (seen.count(it->first) == 0) {
        RecordGone(it->second.target->Info());
        gone.push_back(it->second.disk);
        it = present_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Outside the scan's lock: removal and arrival announce device changes,
  // whose sinks may call back.
  for (const auto& disk : gone) RemoveDisk(disk);
  for (auto& [disk, letter] : arrived) {
    std::shared_ptr<NodeTarget> target = TargetOf(disk);
    if (!target) continue;  // gone again before it was added
    {
      std::lock_guard guard(refreshMutex_);
      letter = LetterFor(KeyOf(target->Info()));
    }
    AddDisk(disk, letter);
  }
}

// Device names are numbered by position in the scan, so one device going can shift the names of
// others. For that reason a change detaches all the old names and attaches all the new ones. If
// nothing changed, it returns early and announces nothing.
void LinuxDevices::RefreshRecoveryDevices() {
  std::vector<SysfsUsbDevice> found = ScanUsbDevices(sysRoot_, RecoveryUsbIds());
  std::vector<SysfsUsbDevice> before;
  {
    std::lock_guard guard(refreshMutex_);
    if (!onlyPort_.empty())
      std::erase_if(found, [this](const SysfsUsbDevice& usb) { return usb.name != onlyPort_; });
    std::erase_if(found, [this](const SysfsUsbDevice& usb) { return leftOut_.count(usb.name) != 0; });
    // The address is compared as well because a device plugged into the same port again normally
    // gets a new one, and the opener attached below would still carry the old.
    auto same = [](const SysfsUsbDevice& a, const SysfsUsbDevice& b) {
      return a.name == b.name && a.bus == b.bus && a.address == b.address;
    };
    if (found.size() == recovery_.size() && std::equal(found.begin(), found.end(), recovery_.begin(), same)) return;
    before = recovery_;
    recovery_ = found;
  }
  // recovery_ already holds the new list, so the old names are counted from the copy: with two
  // devices before and one now, 0 and 1 are detached and 0 is attached again.
  for (std::size_t n = 0; n < before.size(); ++n) DetachDevice(RecoveryName(n));
  for (std::size_t n = 0; n < found.size(); ++n) {
    const SysfsUsbDevice usb = found[n];
    const std::string devRoot = devRoot_;
    // Captures copies, because the opener runs later, when found no longer exists.
    AttachDevice(RecoveryName(n), [devRoot, usb](const DeviceOpenRequest&, std::shared_ptr<Device>* device) {
      return RecoveryDevice::Open(devRoot, usb, device);
    });
  }
  AnnounceDeviceChange(DBT_DEVNODES_CHANGED);
}

std::wstring LinuxDevices::RecoveryName(std::size_t n) { return L"\\\\.\\StMp3RecDevice" + std::to_wstring(n); }

// Searches by the disk object, not by its name, so a disk that was replaced under the same name
// gives null instead of its successor's target.
std::shared_ptr<NodeTarget> LinuxDevices::TargetOf(const std::shared_ptr<devices::Disk>& disk) {
  std::lock_guard guard(refreshMutex_);
  for (const auto& [name, p] : present_) {
    if (p.disk == disk) return p.target;
  }
  return nullptr;
}

// The base set does the opening. If the path belongs to a disk in present_, the handle is then
// wrapped in a NodeHandle; anything else, such as a recovery device, is handed out as it is.
DWORD LinuxDevices::OpenDevice(std::wstring_view path, const DeviceOpenRequest& request,
                               std::shared_ptr<Device>* device) {
  Refresh();
  std::shared_ptr<Device> inner;
  const DWORD error = DiskSet::OpenDevice(path, request, &inner);
  if (error != ERROR_SUCCESS) return error;
  // Which disk was opened: by its number, its interface path or its letter.
  const std::wstring key = DeviceKey(path);
  for (const PresentDisk& d : PresentDisks()) {
    const bool match = key == DeviceKey(L"\\\\.\\PhysicalDrive" + std::to_wstring(d.number)) ||
                       key == DeviceKey(d.disk->InterfacePath()) ||
                       (d.letter != 0 && key == DeviceKey(std::wstring(L"\\\\.\\") + d.letter + L":"));
    if (!match) continue;
    std::shared_ptr<NodeTarget> target = TargetOf(d.disk);
    // Without a target the disk left the set after it was opened, and the caller gets the plain
    // handle.
    if (target) {
      *device = std::make_shared<NodeHandle>(inner, target, CurrentReleaseWays());
      return ERROR_SUCCESS;
    }
  }
  *device = inner;
  return ERROR_SUCCESS;
}

DWORD LinuxDevices::LogicalDrives() {
  Refresh();
  return DiskSet::LogicalDrives();
}

UINT LinuxDevices::DriveType(wchar_t letter) {
  Refresh();
  return DiskSet::DriveType(letter);
}

std::vector<std::wstring> LinuxDevices::DeviceInterfaces(const GUID& interfaceClass) {
  Refresh();
  return DiskSet::DeviceInterfaces(interfaceClass);
}

// Only the USB class has entries here. Disks that do not hang on a USB device have no id and are
// passed over.
std::vector<DeviceNode> LinuxDevices::DevicesOfClass(const GUID& setupClass) {
  Refresh();
  std::vector<DeviceNode> nodes;
  if (!(setupClass == GUID_DEVCLASS_USB)) return nodes;
  // The disks' USB devices under their real ids (no made-up controller or
  // hub: nothing but a disk's own device is ever offered for removal).
  std::lock_guard guard(refreshMutex_);
  for (const auto& [name, p] : present_) {
    const std::string id = RealUsbInstanceId(p.target->Info());
    if (id.empty()) continue;
    // Cutting off the serial leaves USB\VID_4B56&PID_0101, which is listed first with a revision
    // and then alone.
    const std::string base = id.substr(0, id.rfind('\\'));
    nodes.push_back({id, {base + "&REV_0100", base}});
  }
  return nodes;
}

// Takes the disk off the bus and, only when that has worked, out of present_ and the base set.
// When the result is a veto and vetoName is not null, it receives what stood in the way.
DWORD LinuxDevices::RemoveDeviceSubtree(const std::string& instanceId, std::wstring* vetoName) {
  Refresh();
  if (instanceId == kHostControllerId || instanceId == kRootHubId) {
    // Never every device of a bus: only the player's own USB device is removed.
    if (vetoName) *vetoName = std::wstring(instanceId.begin(), instanceId.end());
    return CR_REMOVE_VETOED;
  }
  std::shared_ptr<devices::Disk> disk;
  std::shared_ptr<NodeTarget> target;
  {
    std::lock_guard guard(refreshMutex_);
    for (const auto& [name, p] : present_) {
      // Either form of id is accepted: the real one from DevicesOfClass or the one the disk object
      // gives itself.
      if (instanceId == RealUsbInstanceId(p.target->Info()) || instanceId == p.disk->UsbInstanceId()) {
        disk = p.disk;
        target = p.target;
        break;
      }
    }
  }
  if (!disk || !target || target->Info().usbDevicePath.empty()) return CR_NO_SUCH_DEVNODE;
  if (!target->MediaAllowed() || target->VetoesRemoval()) {
    // Mounted by someone, or never chosen by the program: not ours to remove.
    if (vetoName) *vetoName = disk->InterfacePath();
    return CR_REMOVE_VETOED;
  }
  // A copy, so the slow steps below run without the mutex and a change of the ways meanwhile does
  // not touch them.
  const ReleaseWays ways = CurrentReleaseWays();
  // Before it goes: the device events' thread may see it gone first.
  if (std::shared_ptr<TraceWriter> trace = ProcessTrace()) trace->Remove(target->Info().name);
  // The ways to take the player off the bus, in order: one that is not
  // available here (no right to it, no such service) leaves it to the next;
  // the last one detaches the storage driver, which takes the disk away.
  RemovalStep step = ways.removeThroughSysfs ? ways.removeThroughSysfs(target->Info()) : RemoveThroughSysfs(target->Info());
  // Only kUnavailable leads on to the next way. A veto, a denial or a failure is final, so a
  // refusal by one way is not overridden by another.
  if (step.result == RemovalResult::kUnavailable)
    step = PowerOffThroughUdisks(devRoot_ + "/" + target->Info().name, ways);
  if (step.result == RemovalResult::kUnavailable) step = DetachStorageDriver(target->Info().usbDevicePath, devRoot_);
  switch (step.result) {
    case RemovalResult::kRemoved: break;
    case RemovalResult::kVetoed:
      if (vetoName) *vetoName = step.reason.empty() ? disk->InterfacePath() : Utf8ToWide(step.reason);
      return CR_REMOVE_VETOED;
    case RemovalResult::kDenied:
    // Still unavailable after the last way means that none could be used here, which the caller is
    // told in the same way as a denial.
    case RemovalResult::kUnavailable: return CR_ACCESS_DENIED;
    case RemovalResult::kFailed: return CR_FAILURE;
  }
  {
    std::lock_guard guard(refreshMutex_);
    // The event thread may have dropped the entry while the steps above ran. The loop then finds
    // nothing, and the disk's going is recorded once, by whoever erased the entry.
    for (auto it = present_.begin(); it != present_.end(); ++it) {
      if (it->second.disk == disk) {
        RecordGone(it->second.target->Info());
        present_.erase(it);
        break;
      }
    }
  }
  RemoveDisk(disk);
  return CR_SUCCESS;
}

// Applies to disks taken up after the call; those already present keep their exchange. An empty
// maker brings SG_IO on the generic node back.
void LinuxDevices::SetExchangeMaker(ExchangeMaker maker) {
  std::lock_guard guard(refreshMutex_);
  exchangeMaker_ = std::move(maker);
}

// Runs inside RefreshDisks, which holds refreshMutex_, so exchangeMaker_ is read without locking
// here. The disk's line is written before its recorder exists and so stands ahead of its first
// exchange. A disk taken up before the trace began stays unrecorded.
std::shared_ptr<Exchange> LinuxDevices::MakeExchange(const SysfsDisk& disk) {
  std::shared_ptr<Exchange> exchange =
      exchangeMaker_ ? exchangeMaker_(disk) : std::make_shared<SgIoExchange>(devRoot_ + "/" + disk.genericName);
  if (std::shared_ptr<TraceWriter> trace = ProcessTrace()) {
    trace->Disk(disk);
    exchange = std::make_shared<RecordingExchange>(std::move(exchange), std::move(trace), disk.genericName);
  }
  return exchange;
}

void LinuxDevices::RecordGone(const SysfsDisk& disk) {
  if (std::shared_ptr<TraceWriter> trace = ProcessTrace()) trace->Gone(disk.name);
}

// A maker that is set replaces the usual NodeTarget together with MakeExchange, so the exchanges
// of its targets are not wrapped for the trace here.
void LinuxDevices::SetTargetMaker(TargetMaker maker) {
  std::lock_guard guard(refreshMutex_);
  targetMaker_ = std::move(maker);
}

void LinuxDevices::SetReleaseWays(ReleaseWays ways) {
  std::lock_guard guard(refreshMutex_);
  releaseWays_ = std::move(ways);
}

// Returns a copy, so callers can unmount or remove a disk without holding refreshMutex_.
ReleaseWays LinuxDevices::CurrentReleaseWays() {
  std::lock_guard guard(refreshMutex_);
  return releaseWays_;
}

DWORD LinuxDevices::ReadVolumeLabel(wchar_t letter, std::string* label) {
  Refresh();
  return DiskSet::ReadVolumeLabel(letter, label);
}

DWORD LinuxDevices::WriteVolumeLabel(wchar_t letter, const std::string& label) {
  Refresh();
  return DiskSet::WriteVolumeLabel(letter, label);
}

}  // namespace plat::linux_devices
