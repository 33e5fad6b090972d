#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/device_change.h"
#include "platform/devices/disk_set.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/host_machine.h"
#include "platform/last_error.h"
#include "platform/sim/plain_disk.h"
#include "platform/sim/simulated_machine.h"
#include "platform/storage.h"
#include "platform/sync.h"
#include "support/machine_thread.h"

namespace {

using namespace plat;

// A small disk in memory that logs what reaches it.
class MemoryDevice : public Device {
 public:
  explicit MemoryDevice(std::size_t size) : bytes(size, 0) {}

  DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) override {
    // A transfer that does not fit is refused whole, with nothing moved. On a disk of 65536 bytes,
    // 512 bytes at 65024 still fit and 512 at 65536 do not.
    if (offset + size > bytes.size()) return {ERROR_SECTOR_NOT_FOUND_TEST, 0};
    std::memcpy(data, bytes.data() + offset, size);
    return {ERROR_SUCCESS, size};
  }
  DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) override {
    if (offset + size > bytes.size()) return {ERROR_SECTOR_NOT_FOUND_TEST, 0};
    std::memcpy(bytes.data() + offset, data, size);
    writes.push_back(offset);
    return {ERROR_SUCCESS, size};
  }
  DeviceResult Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override {
    // Noted before the code is judged, so that a test can see that a refused request did reach the
    // device.
    lastCode = code;
    if (code != 0x4D004) return {ERROR_INVALID_FUNCTION, 0};
    // Echo the request back, reversed, as a stand-in for an answer.
    std::vector<BYTE> request(static_cast<const BYTE*>(in), static_cast<const BYTE*>(in) + inSize);
    const DWORD n = std::min(inSize, outSize);
    // Reads from the copy because in and out may be the same buffer. Reversing 1 to 8 in place
    // without it would give 8 7 6 5 5 6 7 8.
    for (DWORD i = 0; i < n; ++i) static_cast<BYTE*>(out)[i] = request[inSize - 1 - i];
    return {ERROR_SUCCESS, n};
  }
  void WriteAsync(ULONGLONG offset, const void* data, DWORD size, Completion complete) override {
    // A hanging write keeps its completion and touches neither the bytes nor the log. Otherwise
    // the write is done and completed before this method returns.
    if (hang) {
      pending = std::move(complete);
      return;
    }
    complete(WriteAt(offset, data, size));
  }
  void CancelPending() override {
    if (pending) {
      Completion done = std::move(pending);
      // The slot is emptied before the completion runs, as a move alone does not promise to leave
      // it empty. A second cancel then finds nothing to complete.
      pending = nullptr;
      done({ERROR_OPERATION_ABORTED, 0});
    }
  }
  void Closed() override { ++closes; }

  static constexpr DWORD ERROR_SECTOR_NOT_FOUND_TEST = 27;
  std::vector<BYTE> bytes;
  std::vector<ULONGLONG> writes;
  DWORD lastCode = 0;
  bool hang = false;
  Completion pending;
  int closes = 0;
};

class SimulatedDevices : public ::testing::Test {
 protected:
  sim::SimulatedMachine machine;
  // Declared after the machine, so it is destroyed first and the machine is no longer installed
  // when it goes away itself.
  ScopedMachine installed{machine};
  std::shared_ptr<MemoryDevice> disk = std::make_shared<MemoryDevice>(64 * 1024);

  void SetUp() override { machine.AttachDevice(L"\\\\.\\E:", disk); }

  HANDLE Open(const wchar_t* path, DWORD flags = 0) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
  }
};

TEST_F(SimulatedDevices, NamesMatchWithoutRegardToCaseOrSeparator) {
  for (const wchar_t* name : {L"\\\\.\\E:", L"\\\\.\\e:", L"//./e:"}) {
    HANDLE h = Open(name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    CloseHandle(h);
  }
  // The device hears of each closed handle: three spellings of the name, three opens, three
  // closes.
  EXPECT_EQ(disk->closes, 3);
  // Clears the last error, so that the code found afterwards must come from the failed open.
  SetLastError(0);
  EXPECT_EQ(Open(L"\\\\.\\F:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  machine.DetachDevice(L"\\\\.\\E:");
  EXPECT_EQ(Open(L"\\\\.\\E:"), INVALID_HANDLE_VALUE);
}

TEST_F(SimulatedDevices, PositionedTransfersReachTheDevice) {
  HANDLE h = Open(L"\\\\.\\E:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<BYTE> sector(512, 0xA5);
  EXPECT_EQ(SetFilePointer(h, 3 * 512, nullptr, FILE_BEGIN), 3u * 512);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, sector.data(), 512, &written, nullptr));
  EXPECT_EQ(written, 512u);
  EXPECT_EQ(disk->writes, std::vector<ULONGLONG>{3 * 512});
  EXPECT_EQ(disk->bytes[3 * 512], 0xA5);

  std::vector<BYTE> back(512, 0);
  // The write moved the file position on to 2048, so it has to go back to 1536 before the same
  // sector can be read.
  SetFilePointer(h, 3 * 512, nullptr, FILE_BEGIN);
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, back.data(), 512, &read, nullptr));
  EXPECT_EQ(back, sector);

  // Past the end: the device's error becomes the last error.
  SetFilePointer(h, 64 * 1024, nullptr, FILE_BEGIN);
  // The position is exactly the size of the disk, so even the first byte is out of range, and the
  // device's own code 27 must come through unchanged.
  EXPECT_FALSE(ReadFile(h, back.data(), 512, &read, nullptr));
  EXPECT_EQ(GetLastError(), MemoryDevice::ERROR_SECTOR_NOT_FOUND_TEST);
  EXPECT_EQ(read, 0u);
  CloseHandle(h);
}

TEST_F(SimulatedDevices, ReadOnlyHandlesCannotWrite) {
  HANDLE h = CreateFileW(L"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  BYTE b = 1;
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, &b, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The handle's access rights are checked before the device is called, so its log stays empty.
  EXPECT_TRUE(disk->writes.empty());
  CloseHandle(h);
}

TEST_F(SimulatedDevices, ControlRequestsShareOneBufferForInAndOut) {
  HANDLE h = Open(L"\\\\.\\E:");
  BYTE record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, 0x4D004, record, 8, record, 8, &returned, nullptr));
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(record[0], 8);
  EXPECT_EQ(record[7], 1);
  EXPECT_FALSE(DeviceIoControl(h, 0x70000, nullptr, 0, record, 8, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(disk->lastCode, 0x70000u);
  CloseHandle(h);
}

TEST_F(SimulatedDevices, AnOpenerCanRefuse) {
  // A callback can stand in for a device and decide at each open. Open asks for reading and
  // writing, so the write branch answers; the error it returns becomes the last error.
  machine.AttachDevice(L"\\\\.\\PhysicalDrive1", [](const DeviceOpenRequest& request, std::shared_ptr<Device>*) {
    return (request.access & GENERIC_WRITE) ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED;
  });
  EXPECT_EQ(Open(L"\\\\.\\PHYSICALDRIVE1"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

struct Completed {
  // Preset to a value other than success, so that a 0 must have been written by the completion
  // routine.
  DWORD error = 0xFFFF;
  DWORD bytes = 0;
  int calls = 0;
};
// Global because the completion routine is a plain function and has no capture through which it
// could reach a test's locals.
Completed gCompleted;
void OnWritten(DWORD error, DWORD bytes, LPOVERLAPPED) {
  gCompleted.error = error;
  gCompleted.bytes = bytes;
  ++gCompleted.calls;
}

TEST_F(SimulatedDevices, OverlappedWritesCompleteInsideAnAlertableWait) {
  gCompleted = {};
  machine.AttachDevice(L"\\\\.\\StMp3RecDevice0", disk);
  HANDLE h = Open(L"\\\\.\\StMp3RecDevice0", FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Nothing sets this event; it is there to be waited on, so the wait can end by a completion or
  // by the timeout alone.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<BYTE> chunk(4096, 0x3C);
  OVERLAPPED request{};
  ASSERT_TRUE(WriteFileEx(h, chunk.data(), 4096, &request, OnWritten));
  // The device has already completed the write inside WriteFileEx, yet the routine is queued until
  // the thread enters an alertable wait.
  EXPECT_EQ(gCompleted.calls, 0);  // not before the thread waits alertably
  EXPECT_EQ(WaitForSingleObjectEx(event, 1000, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(gCompleted.calls, 1);
  EXPECT_EQ(gCompleted.error, 0u);
  EXPECT_EQ(gCompleted.bytes, 4096u);
  // The offset comes from the OVERLAPPED record, which is all zeros here.
  EXPECT_EQ(disk->writes, std::vector<ULONGLONG>{0});
  CloseHandle(event);
  CloseHandle(h);
}

TEST_F(SimulatedDevices, AHungWriteTimesOutAndCancelCompletesItAborted) {
  gCompleted = {};
  disk->hang = true;
  HANDLE h = Open(L"\\\\.\\E:", FILE_FLAG_OVERLAPPED);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  BYTE chunk[16] = {};
  OVERLAPPED request{};
  const ULONGLONG before = machine.Time().NowMs();
  ASSERT_TRUE(WriteFileEx(h, chunk, 16, &request, OnWritten));
  EXPECT_EQ(WaitForSingleObjectEx(event, 1000, TRUE), WAIT_TIMEOUT);
  // Exactly 1000 on the machine's own clock: the timeout is measured in simulated time, which a
  // test can compare without a tolerance.
  EXPECT_EQ(machine.Time().NowMs() - before, 1000u);
  EXPECT_TRUE(CancelIo(h));
  // CancelIo queues the aborted completion; an alertable sleep of zero length is enough to run it.
  // This must happen before the test ends, because the request and its buffer live on its stack.
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(gCompleted.calls, 1);
  EXPECT_EQ(gCompleted.error, ERROR_OPERATION_ABORTED);
  CloseHandle(event);
  CloseHandle(h);
}

TEST_F(SimulatedDevices, OverlappedWritesNeedAnOverlappedHandle) {
  HANDLE h = Open(L"\\\\.\\E:");
  BYTE chunk[4] = {};
  OVERLAPPED request{};
  EXPECT_FALSE(WriteFileEx(h, chunk, 4, &request, OnWritten));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(h);
}

TEST(HostDevices, NoDeviceOfTheHostIsEverOpened) {
  for (const wchar_t* name : {L"\\\\.\\PhysicalDrive0", L"\\\\.\\C:", L"\\\\.\\StMp3RecDevice0",
                              L"\\\\?\\usbstor#disk&ven_orvex&prod_kivo"}) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
}

// A machine as a real device backend makes one: the host's own services and
// a device namespace of the shared disk code, over targets of its own.
class BackendMachine : public Machine {
 public:
  HostServices& Host() override { return HostMachine::Instance(); }
  DeviceNamespace& Devices() override { return disks; }
  devices::DiskSet disks;
};

TEST(DeviceSeam, TheSharedDiskCodeServesAnyMachine) {
  BackendMachine machine;
  auto target = std::make_shared<sim::PlainDisk>("Stickco", "Pocket 4G", 64ull << 20);
  devices::DiskIdentity identity{"Stickco", "Pocket 4G", "1.00", "SN01", true, "usbstor"};
  auto disk = std::make_shared<devices::Disk>(identity, target);
  machine.disks.AddDisk(disk, L'G');
  ScopedMachine installed(machine);

  EXPECT_EQ(GetLogicalDrives(), 1u << ('G' - 'A'));
  EXPECT_EQ(GetDriveTypeW(L"G:\\"), DRIVE_REMOVABLE);
  HANDLE h = CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A buffered pass-through INQUIRY: record, sense room, data room in one
  // buffer. SCSI_PASS_THROUGH as documented for this build's width: 44 bytes
  // with the data offset at 20 and the rest from 24 on for 32 bits, 56 bytes
  // with an 8-byte data offset at 24 and the rest from 32 on for 64 bits.
  const bool wide = sizeof(void*) == 8;
  const DWORD length = wide ? 56 : 44;
  const DWORD dataOffsetAt = wide ? 24 : 20;
  const DWORD senseOffsetAt = wide ? 32 : 24;
  const DWORD cdbAt = wide ? 36 : 28;
  const DWORD kSenseAt = length;
  const DWORD kDataAt = kSenseAt + 32;
  std::vector<BYTE> record(kDataAt + 36, 0);
  record[0] = static_cast<BYTE>(length);
  record[6] = 6;  // command block length
  record[7] = 32;
  record[8] = SCSI_IOCTL_DATA_IN;
  record[12] = 36;  // transfer length
  record[16] = 10;  // timeout in seconds
  record[dataOffsetAt] = static_cast<BYTE>(kDataAt);
  record[senseOffsetAt] = static_cast<BYTE>(kSenseAt);
  const BYTE inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  std::memcpy(record.data() + cdbAt, inquiry, sizeof inquiry);
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, record.data(), static_cast<DWORD>(record.size()),
                              record.data(), static_cast<DWORD>(record.size()), &returned, nullptr));
  EXPECT_EQ(record[2], 0);  // GOOD
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + kDataAt + 8), 8), "Stickco ");
  EXPECT_EQ(target->Opcodes(), std::vector<std::uint8_t>{0x12});
  DISK_GEOMETRY geometry{};
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned,
                              nullptr));
  EXPECT_EQ(geometry.BytesPerSector, 512u);
  EXPECT_EQ(geometry.MediaType, RemovableMedia);
  CloseHandle(h);
  EXPECT_EQ(disk->OpenHandles(), 0);
  // Its USB device is in the tree beside the host controller and the root hub.
  std::vector<DeviceNode> usb = machine.disks.DevicesOfClass(GUID_DEVCLASS_USB);
  ASSERT_EQ(usb.size(), 3u);
  EXPECT_EQ(usb[2].instanceId, disk->UsbInstanceId());
  EXPECT_EQ(machine.disks.RemoveDeviceSubtree(usb[2].instanceId, nullptr), CR_SUCCESS);
  EXPECT_EQ(GetLogicalDrives(), 0u);
}

class CollectingSink : public DeviceChangeSink {
 public:
  void OnDeviceChange(UINT event) override { events.push_back(event); }
  std::vector<UINT> events;
};

TEST(DeviceChange, AnnouncementsReachTheRegisteredSinkOnly) {
  CollectingSink sink;
  AnnounceDeviceChange(DBT_DEVICEARRIVAL);  // nobody listens yet
  SetDeviceChangeSink(&sink);
  AnnounceDeviceChange(DBT_DEVICEARRIVAL);
  AnnounceDeviceChange(DBT_DEVNODES_CHANGED);
  AnnounceDeviceChange(DBT_DEVICEREMOVECOMPLETE);
  // The sink lives on the test's stack, so it must be unregistered before the test returns.
  // Announcements made while none is registered are dropped, not kept for later.
  SetDeviceChangeSink(nullptr);
  AnnounceDeviceChange(DBT_DEVICEARRIVAL);
  // Written as numbers to pin the values of the constants: arrival, changed device nodes and
  // completed removal, in the order announced.
  EXPECT_EQ(sink.events, (std::vector<UINT>{0x8000, 0x0007, 0x8004}));
}

struct LaterAnnouncement {
  DWORD after;  // ms of the machine's clock; INFINITE: none
};

DWORD AnnounceLater(LPVOID p) {
  const auto* later = static_cast<const LaterAnnouncement*>(p);
  if (later->after == INFINITE) return 0;
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WaitForSingleObject(never, later->after);
  CloseHandle(never);
  AnnounceDeviceChange(DBT_DEVICEARRIVAL);
  return 0;
}

// The wait, on a thread of the machine's own: the clock moves only while
// every such thread waits, so what the wait sees of it is exact.
struct DeviceChangeWait {
  ULONGLONG seen;
  DWORD bound;
  bool changed = false;
  ULONGLONG elapsed = 0;
};

DWORD WaitThere(LPVOID p) {
  auto* wait = static_cast<DeviceChangeWait*>(p);
  const ULONGLONG start = GetTickCount64();
  wait->changed = WaitForDeviceChange(wait->seen, wait->bound);
  wait->elapsed = GetTickCount64() - start;
  return 0;
}

// A wait for the player to come back ends at the machine's announcement
// (from any thread), not at a later tick; one that came since the count was
// taken ends it at once; without one it ends at its bound. All on the
// simulated machine's clock.
TEST(DeviceChange, AWaitEndsAtTheNextAnnouncementOrAtItsBound) {
  struct Case {
    const char* what;
    DWORD announcedAfter;  // INFINITE: never
    bool announcedBefore;  // between taking the count and the wait
    DWORD bound;
    bool changed;
    ULONGLONG elapsed;
  };
  const Case cases[] = {
      {"announced while waiting", 2300, false, 10000, true, 2300},
      {"announced at once", 0, false, 10000, true, 0},
      {"announced before the wait", INFINITE, true, 10000, true, 0},
      {"announced after the bound", 1500, false, 1000, false, 1000},
      {"never announced", INFINITE, false, 10000, false, 10000},
      {"no time to wait", INFINITE, false, 0, false, 0},
      {"an unbounded wait is none", INFINITE, false, INFINITE, false, 0},
  };
  sim::SimulatedMachine machine;
  ScopedMachine installed{machine};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CollectingSink sink;
    SetDeviceChangeSink(&sink);
    const ULONGLONG seen = DeviceChangeCount();
    if (c.announcedBefore) AnnounceDeviceChange(DBT_DEVNODES_CHANGED);
    LaterAnnouncement later{c.announcedAfter};
    DeviceChangeWait wait{seen, c.bound};
    OnMachineThread([&] {
      HANDLE announcer = CreateThread(nullptr, 0, AnnounceLater, &later, 0, nullptr);
      HANDLE waiter = CreateThread(nullptr, 0, WaitThere, &wait, 0, nullptr);
      ASSERT_NE(announcer, nullptr);
      ASSERT_NE(waiter, nullptr);
      EXPECT_EQ(WaitForSingleObject(waiter, 60000), WAIT_OBJECT_0);
      EXPECT_EQ(WaitForSingleObject(announcer, 60000), WAIT_OBJECT_0);
      CloseHandle(waiter);
      CloseHandle(announcer);
    });
    EXPECT_EQ(wait.changed, c.changed);
    EXPECT_EQ(wait.elapsed, c.elapsed);
    SetDeviceChangeSink(nullptr);
    // The sink is told as before, whoever waits.
    const std::size_t told = (c.announcedBefore ? 1u : 0u) + (c.announcedAfter != INFINITE ? 1u : 0u);
    EXPECT_EQ(sink.events.size(), told);
    EXPECT_EQ(DeviceChangeCount(), seen + told);
  }
}

}  // namespace
