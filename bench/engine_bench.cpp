// The media engine against baselines, side by side in one run:
//
//  - formatting an emulated data drive of 4 GiB (goal: at most 1.2 times
//    as long) and of 32 GiB (goal: at most as long), each against mkfs.fat
//    -F 32 run directly (no shell) on an image of the same size in the same
//    folder; both images are made sparse the same way (cut to nothing, then
//    to their size, as the player's erase leaves its data drive), and both
//    sides end with an fsync of the image (mkfs.fat syncs its device itself);
//  - a whole restore of a 4 GiB emulated player through the restore session
//    of the tests, on the simulated machine, against writing and reading
//    back the same bytes (every firmware drive and what the formatter wrote)
//    with plain files in the same folder (goal: at most 1.5 times as long);
//  - writing and verifying every firmware drive of an emulated player, as
//    process CPU time per MiB written and read back, against writing and
//    reading the same bytes to a file directly;
//  - the geometry search for a prime sector count, against the search that
//    visits every cylinder/head/sector triple.
//
// The ratios are printed after the table, from the median of the
// repetitions when --benchmark_repetitions asks for several. Every player,
// image and file a benchmark makes is removed when it ends.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/st_resource.h"
#include "core/st_config_info.h"
#include "emulator/emulated_player.h"
#include "emulator/player_world.h"
#include "engine/st_drive.h"
#include "engine/st_formatter.h"
#include "engine/st_sdisk.h"
#include "engine/st_usb_msc_dev.h"
#include "platform/sim/sim_disk.h"
#include "platform/sim/simulated_machine.h"
#include "support/session_world.h"
#include "transport/st_scsi_nt.h"
#include "updater/st_updater.h"

extern char** environ;

namespace {

std::string Scratch() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

// A folder or file under the scratch folder, removed when it goes out of
// scope: a benchmark leaves none of its players and images behind.
class Removed {
 public:
  explicit Removed(std::string path) : path_(std::move(path)) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ~Removed() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Removed(const Removed&) = delete;
  Removed& operator=(const Removed&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// An image made empty and sparse, as an erased data drive is: cut to
// nothing, then to its size (no byte written). The emulated player's image is
// erased so under the emulator's open file, and mkfs.fat's the same way.
bool EraseImage(const std::string& path, std::uint64_t bytes) {
  return ::truncate(path.c_str(), 0) == 0 && ::truncate(path.c_str(), static_cast<off_t>(bytes)) == 0;
}

// The durability mkfs.fat gives its device: an fsync before it ends.
bool SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The system drives of a factory player: what its flash holds beyond the
// data drive (besides the chip's reserve).
constexpr std::uint64_t kFactorySystemBytes = 7405568;

// An emulated player whose data drive has exactly dataBytes.
struct EmulatedDataDrive {
  explicit EmulatedDataDrive(std::uint64_t dataBytes)
      : folder(Scratch() + "/player-" + std::to_string(dataBytes >> 20) + "m"), installed(machine) {
    emu::PlayerState state;
    state.capacity = dataBytes + kFactorySystemBytes + emu::kChipReserve;
    std::string error;
    if (!emu::EmulatedPlayer::Create(folder.Path(), state, true, &error)) return;
    player = emu::EmulatedPlayer::Open(folder.Path(), &error);
    if (player == nullptr || player->MediaBytes() != dataBytes) return;
    world = std::make_unique<emu::PlayerWorld>(machine, player);
    if (transport.FindPlayerDrive() != ST_OK) return;
    drive.Bind(&transport, &updater, nullptr);
    ready = true;
  }
  Removed folder;  // first in, last out: removed after the player let go of it
  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed;
  std::shared_ptr<emu::EmulatedPlayer> player;
  std::unique_ptr<emu::PlayerWorld> world;
  CStConfigInfo config;
  CStUpdater updater{&config};
  CStScsi_Nt transport{&updater};
  CStDataDrive drive;
  bool ready = false;
};

// The bytes a file holds as data (its extents, SEEK_DATA to SEEK_HOLE).
std::uint64_t DataBytesOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  std::uint64_t bytes = 0;
  for (off_t at = 0; at < size;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    bytes += static_cast<std::uint64_t>(hole - data);
    at = hole;
  }
  ::close(fd);
  return bytes;
}

// What each format benchmark's image held as data after its last run, by
// benchmark: the emulated player does not store the zeros written over its
// holes, mkfs.fat's image holds every byte written.
std::map<std::string, std::uint64_t>& StoredBytes() {
  static std::map<std::string, std::uint64_t> bytes;
  return bytes;
}

// The format as the media rewrite runs it: on the erased data drive, the
// volume opened and locked; then data.img synced, as mkfs.fat syncs.
void BM_FormatEmulated(benchmark::State& state, std::uint64_t dataBytes) {
  EmulatedDataDrive p(dataBytes);
  if (!p.ready) {
    state.SkipWithError("no emulated player");
    return;
  }
  const std::string image = p.player->Directory() + "/data.img";
  for (auto _ : state) {
    state.PauseTiming();
    if (!EraseImage(image, dataBytes)) state.SkipWithError("cannot erase data.img");
    state.ResumeTiming();
    p.transport.Open();
    p.transport.LockVolume(0);
    CStFormatter formatter(&p.updater, &p.drive, &p.transport);
    if (formatter.Format(0, nullptr, 0) != ST_OK) state.SkipWithError("format failed");
    p.transport.UnlockVolume(0);
    p.transport.Close();
    if (!SyncFile(image)) state.SkipWithError("cannot sync data.img");
  }
  StoredBytes()["the emulated format of " + std::to_string(dataBytes >> 20) + " MiB"] = DataBytesOf(image);
}

std::string MkfsFat() {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = std::string(dir) + "mkfs.fat";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "mkfs.fat";
}

// mkfs.fat -F 32 IMAGE, started directly (no shell), its output dropped;
// true when it exits with 0.
bool RunMkfsFat(const std::string& mkfs, const std::string& image) {
  std::vector<std::string> arguments = {mkfs, "-F", "32", image};
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// mkfs.fat -F 32 on an image of the same size in the same folder, erased the
// same way before each run (mkfs.fat ends with an fsync of its own).
void BM_MkfsFat(benchmark::State& state, std::uint64_t dataBytes) {
  const Removed folder(Scratch() + "/mkfs-" + std::to_string(dataBytes >> 20) + "m");
  std::filesystem::create_directories(folder.Path());
  const std::string image = folder.Path() + "/data.img";
  const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);  // as the emulator opens data.img
  if (fd < 0) {
    state.SkipWithError("no image");
    return;
  }
  ::close(fd);
  const std::string mkfs = MkfsFat();
  for (auto _ : state) {
    state.PauseTiming();
    if (!EraseImage(image, dataBytes)) state.SkipWithError("cannot erase the image");
    state.ResumeTiming();
    if (!RunMkfsFat(mkfs, image)) state.SkipWithError("mkfs.fat failed");
  }
  StoredBytes()["mkfs.fat on " + std::to_string(dataBytes >> 20) + " MiB"] = DataBytesOf(image);
}

// What a whole restore of a player of a capacity writes: the size of every
// firmware drive (each is written whole and read back) and the bytes the
// formatter left on the data drive.
struct RestoreBytes {
  std::vector<std::uint64_t> firmwareDrives;
  std::uint64_t formatter = 0;
  // Of the formatter's bytes, what the data image holds as data afterwards:
  // the player keeps no zeros written over its holes.
  std::uint64_t formatterStored = 0;
  std::uint64_t Total() const {
    std::uint64_t all = formatter;
    for (std::uint64_t d : firmwareDrives) all += d;
    return all;
  }
};

std::map<std::uint64_t, RestoreBytes>& RestoreBytesByCapacity() {
  static std::map<std::uint64_t, RestoreBytes> bytes;
  return bytes;
}

// A copy of the firmware folders, made once per run: each restore writes
// its identity block into it, as the fault matrix's restores do.
std::string FirmwareCopy() {
  static const std::string copy = [] {
    const std::string dir = Scratch() + "/fw";
    std::filesystem::copy(KIVO_FIRMWARE_DIR, dir, std::filesystem::copy_options::recursive);
    return dir;
  }();
  return copy;
}

// A player of that capacity, found by the session's scan, ready to restore.
std::unique_ptr<SessionWorld> PlayerToRestore(std::uint64_t capacity) {
  emu::PlayerState player;
  player.capacity = capacity;
  auto world = std::make_unique<SessionWorld>(player, true, FirmwareCopy());
  world->session->Start();
  if (!world->session->RestoreEnabled()) return nullptr;
  return world;
}

// The disk the player of that world is now, whose handles count the bytes
// written through them (the formatter's).
std::shared_ptr<plat::sim::SimDisk> DiskOf(SessionWorld& s) {
  return s.world.plugged != nullptr ? s.world.plugged->Disk() : nullptr;
}

// What the restore wrote to the player of that world: every firmware drive,
// and what the formatter wrote through the disk's handles (the player keeps
// of it only what differs from an erased drive).
RestoreBytes WrittenBy(SessionWorld& s, plat::sim::SimDisk* disk) {
  RestoreBytes bytes;
  for (const emu::Drive& d : s.world.emulated->State().drives) {
    if (d.type == 1) bytes.firmwareDrives.push_back(d.size);
  }
  bytes.formatter = disk != nullptr ? disk->Stats().bytesWritten.load() : 0;
  bytes.formatterStored = std::min(bytes.formatter, DataBytesOf(s.world.directory + "/data.img"));
  return bytes;
}

// A whole restore, as the user's click on Restore runs it (the session's
// OnRestore: erase, firmware drives written and verified, format, label,
// eject), of a freshly made factory player that the session has found.
void BM_RestoreEmulated(benchmark::State& state, std::uint64_t capacity) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<SessionWorld> s = PlayerToRestore(capacity);
    if (s == nullptr) {
      state.SkipWithError("the session found no player to restore");
      break;
    }
    const std::shared_ptr<plat::sim::SimDisk> disk = DiskOf(*s);  // ejected by the restore's end
    state.ResumeTiming();
    const StStatus status = s->session->OnRestore();
    state.PauseTiming();
    if (status != ST_OK) state.SkipWithError("the restore failed");
    RestoreBytesByCapacity()[capacity] = WrittenBy(*s, disk.get());
    s.reset();  // the player's folder goes with its world
    state.ResumeTiming();
  }
  state.counters["MiB"] = static_cast<double>(RestoreBytesByCapacity()[capacity].Total()) / (1 << 20);
}

// Writes bytes into a new file in blocks of 64 KiB (the restore's largest
// command) and reads them back, comparing: what the restore does to its
// firmware drives, without the device. With stored below bytes, only the
// first stored bytes are written and the rest of the file is left a hole,
// as dd conv=sparse leaves the zeros it would write; all of it is read back.
bool WriteAndReadBack(const std::string& path, std::uint64_t bytes, std::vector<std::uint8_t>& out,
                      std::vector<std::uint8_t>& back, std::uint64_t stored = UINT64_MAX) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  stored = std::min(stored, bytes);
  bool ok = true;
  for (std::uint64_t at = 0; ok && at < stored; at += out.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), stored - at));
    ok = ::pwrite(fd, out.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  }
  if (ok && stored < bytes) ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  static const std::vector<std::uint8_t> zeros(65536, 0);
  for (std::uint64_t at = 0; ok && at < bytes; at += back.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(back.size(), bytes - at));
    const std::uint8_t* expected = at < stored ? out.data() : zeros.data();
    ok = ::pread(fd, back.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) &&
         std::memcmp(expected, back.data(), std::min<std::uint64_t>(n, at < stored ? stored - at : n)) == 0;
  }
  return ::close(fd) == 0 && ok;
}

// The baseline of the whole restore: the same bytes (one file per firmware
// drive of its size, one file of the formatter's bytes) written and read
// back with plain files, in a fresh folder beside the restore's players.
// Sparse: the formatter's file stores only as much as the player's data
// image holds after the restore, the rest a hole (dd conv=sparse), so that
// both sides store the same; otherwise every byte is stored.
void BM_WriteAndReadBackRestoreBytes(benchmark::State& state, std::uint64_t capacity, bool sparse) {
  if (RestoreBytesByCapacity().count(capacity) == 0) {  // run alone: learn the sizes from one restore
    std::unique_ptr<SessionWorld> s = PlayerToRestore(capacity);
    const std::shared_ptr<plat::sim::SimDisk> disk = s != nullptr ? DiskOf(*s) : nullptr;
    if (s == nullptr || s->session->OnRestore() != ST_OK) {
      state.SkipWithError("the restore that gives the sizes failed");
      return;
    }
    RestoreBytesByCapacity()[capacity] = WrittenBy(*s, disk.get());
  }
  const RestoreBytes bytes = RestoreBytesByCapacity()[capacity];
  std::vector<std::uint8_t> out(65536, 0x5A), back(65536);
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<TempDir>();  // where the restore's player folder is made
    state.ResumeTiming();
    bool ok = true;
    for (std::size_t i = 0; ok && i < bytes.firmwareDrives.size(); ++i)
      ok = WriteAndReadBack(dir->File("drive-" + std::to_string(i) + ".bin"), bytes.firmwareDrives[i], out, back);
    ok = ok && WriteAndReadBack(dir->File("data.img"), bytes.formatter, out, back,
                                sparse ? bytes.formatterStored : UINT64_MAX);
    if (!ok) state.SkipWithError("write or read-back failed");
    state.PauseTiming();
    dir.reset();  // removed outside the timing, as the restore's folder is
    state.ResumeTiming();
    benchmark::DoNotOptimize(back.data());
  }
  state.counters["MiB"] = static_cast<double>(bytes.Total()) / (1 << 20);
}

// Writes and verifies every firmware drive (the media rewrite up to the data drive).
void BM_WriteAndVerifyFirmware(benchmark::State& state) {
  const Removed folder(Scratch() + "/player-fw");  // declared first: removed after the player closed it
  const std::string& dir = folder.Path();
  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed(machine);
  emu::PlayerState s;
  s.capacity = 64ull << 20;
  std::string error;
  emu::EmulatedPlayer::Create(dir, s, true, &error);
  auto player = emu::EmulatedPlayer::Open(dir, &error);
  if (player == nullptr) {
    state.SkipWithError("no emulated player");
    return;
  }
  emu::PlayerWorld world(machine, player);
  CStConfigInfo config;
  config.SetFirmwareFolder129(std::string(KIVO_FIRMWARE_DIR) + "/129");
  CStUpdater updater(&config);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // The media rewrite: erase, allocate, write and verify every firmware
    // drive (and format the small data drive, a fraction of the work).
    CStUsbMscDev device(&updater);
    if (device.Open() != ST_OK || device.OpenAndLockVolume() != ST_OK) state.SkipWithError("open failed");
    if (device.RewriteMedia() != ST_OK) state.SkipWithError("rewrite failed");
    device.UnlockAndCloseVolume();
    bytes = 0;
    for (const emu::Drive& d : player->State().drives) {
      if (d.type == 1) bytes += d.size;
    }
  }
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes * 2));
}

// The same bytes written to a file and read back, without the device.
void BM_WriteAndReadFileBaseline(benchmark::State& state) {
  const Removed file(Scratch() + "/baseline.bin");
  const std::string& path = file.Path();
  const std::size_t bytes = 6ull << 20;
  std::vector<std::uint8_t> buffer(65536, 0x5A), back(65536);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (std::size_t at = 0; at < bytes; at += buffer.size()) {
      if (::pwrite(fd, buffer.data(), buffer.size(), static_cast<off_t>(at)) < 0) state.SkipWithError("write");
    }
    for (std::size_t at = 0; at < bytes; at += back.size()) {
      if (::pread(fd, back.data(), back.size(), static_cast<off_t>(at)) < 0) state.SkipWithError("read");
      benchmark::DoNotOptimize(back.data());
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes * 2));
}

// The search that visits every triple, for comparison.
std::uint32_t FullSearch(std::uint32_t n) {
  std::uint32_t best = 0x7FFFFFFF, pick = 0;
  for (std::uint32_t c = 1; c <= 1024; ++c) {
    for (std::uint32_t h = 1; h <= 256; ++h) {
      for (std::uint32_t s = 1; s <= 63; ++s) {
        const std::uint32_t p = s * h * c;
        if (p < n) continue;
        if (p == n) return p;
        const std::uint32_t q = s > 1 ? (s - 1) * h * c : (h > 1 ? 63 * (h - 1) * c : 63 * 256 * (c - 1));
        if (n - q < best) {
          best = n - q;
          pick = q;
        }
      }
    }
  }
  return pick;
}

constexpr std::uint32_t kPrime = 7340033;  // a prime sector count, about 3.5 GiB

void BM_GeometrySearchPrime(benchmark::State& state) {
  for (auto _ : state) {
    std::uint16_t c = 0, h = 0;
    std::uint8_t s = 0;
    bool exact = false;
    CStSDisk::SearchGeometry(kPrime, &c, &h, &s, &exact);
    benchmark::DoNotOptimize(c);
  }
}

void BM_GeometryFullSearchPrime(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FullSearch(kPrime));
}

// Just below 4 GiB (the largest drive the geometry search serves as FAT32
// of 8 sectors per cluster) and 32 GiB (the large-disk form).
constexpr std::uint64_t kFourGiB = (4ull << 30) - 4096 - kFactorySystemBytes - emu::kChipReserve;
constexpr std::uint64_t kThirtyTwoGiB = 32ull << 30;
// The whole restore: a player of 4 GiB of flash.
constexpr std::uint64_t kPlayerFourGiB = 4ull << 30;
BENCHMARK_CAPTURE(BM_FormatEmulated, 4GiB, kFourGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_MkfsFat, 4GiB, kFourGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_FormatEmulated, 32GiB, kThirtyTwoGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_MkfsFat, 32GiB, kThirtyTwoGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RestoreEmulated, 4GiB, kPlayerFourGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_WriteAndReadBackRestoreBytes, 4GiB, kPlayerFourGiB, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_WriteAndReadBackRestoreBytes, 4GiB_sparse, kPlayerFourGiB, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_WriteAndVerifyFirmware)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(1.0);
BENCHMARK(BM_WriteAndReadFileBaseline)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(1.0);
BENCHMARK(BM_GeometrySearchPrime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeometryFullSearchPrime)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Keeps every repetition's times and rate, by benchmark, to print the
// ratios of their medians at the end. Runs that failed are left out; when
// only the aggregates are reported, their median is taken.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    std::vector<double> real, cpu, rate;  // seconds per iteration; bytes per second
    double medianReal = -1, medianCpu = -1, medianRate = -1;  // an aggregate "median" run, when reported
    double Real() const { return medianReal >= 0 ? medianReal : Median(real); }
    double Cpu() const { return medianCpu >= 0 ? medianCpu : Median(cpu); }
    double Rate() const { return medianRate >= 0 ? medianRate : Median(rate); }
    std::size_t reported = 0;  // repetitions behind the aggregate
    std::size_t Repetitions() const { return real.empty() ? reported : real.size(); }
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Figures& f = figures[run.run_name.str()];
      // In seconds, whatever unit the run prints in.
      const double real = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const double cpu = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto it = run.counters.find("bytes_per_second");
      const double rate = it != run.counters.end() ? it->second.value : 0;
      if (median) {
        f.medianReal = real;
        f.medianCpu = cpu;
        f.medianRate = rate;
        f.reported = static_cast<std::size_t>(run.repetitions);
      } else {
        f.real.push_back(real);
        f.cpu.push_back(cpu);
        f.rate.push_back(rate);
      }
    }
  }
  std::map<std::string, Figures> figures;
};

const RatioReporter::Figures* Find(const RatioReporter& reporter, const std::string& prefix) {
  for (const auto& [name, f] : reporter.figures) {
    if (name.rfind(prefix, 0) == 0) return &f;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (measured side by side in this run, from the median of the repetitions):\n");
  const auto ratio = [&](const char* code, const char* baseline, const char* text, const char* goal) {
    const RatioReporter::Figures* a = Find(reporter, code);
    const RatioReporter::Figures* b = Find(reporter, baseline);
    if (a == nullptr || b == nullptr || b->Real() <= 0) return;
    std::printf("  %s: %.2f (%.1f ms / %.1f ms, %zu and %zu repetitions; goal: %s)\n", text, a->Real() / b->Real(),
                a->Real() * 1000, b->Real() * 1000, a->Repetitions(), b->Repetitions(), goal);
  };
  ratio("BM_FormatEmulated/4GiB", "BM_MkfsFat/4GiB",
        "format of a 4 GiB emulated data drive / mkfs.fat -F 32 on a 4 GiB image, both synced", "at most 1.2");
  ratio("BM_FormatEmulated/32GiB", "BM_MkfsFat/32GiB",
        "format of a 32 GiB emulated data drive / mkfs.fat -F 32 on a 32 GiB image, both synced", "at most 1.0");
  for (const auto& [name, bytes] : StoredBytes()) {
    std::printf("  %s: its image holds %.2f MiB as data%s\n", name.c_str(), static_cast<double>(bytes) / (1 << 20),
                name.rfind("the emulated", 0) == 0 ? " (the player stores no zeros written over its holes)" : "");
  }
  if (Find(reporter, "BM_RestoreEmulated/4GiB") != nullptr) {
    const RestoreBytes& bytes = RestoreBytesByCapacity()[kPlayerFourGiB];
    std::uint64_t firmware = 0;
    for (std::uint64_t d : bytes.firmwareDrives) firmware += d;
    std::printf("  a whole restore of a 4 GiB player writes %.2f MiB: %zu firmware drives of %.2f MiB, "
                "%.2f MiB from the formatter, of which the player stores %.2f MiB as data\n",
                static_cast<double>(bytes.Total()) / (1 << 20), bytes.firmwareDrives.size(),
                static_cast<double>(firmware) / (1 << 20), static_cast<double>(bytes.formatter) / (1 << 20),
                static_cast<double>(bytes.formatterStored) / (1 << 20));
  }
  ratio("BM_RestoreEmulated/4GiB", "BM_WriteAndReadBackRestoreBytes/4GiB_sparse",
        "whole restore of a 4 GiB emulated player / the same bytes written and read back with plain files, "
        "storing as much as the player stores (the formatter's zeros left holes, as dd conv=sparse; "
        "64 KiB blocks, same folder; the files unsynced, while the player syncs its own state after each change)",
        "at most 1.5");
  ratio("BM_RestoreEmulated/4GiB", "BM_WriteAndReadBackRestoreBytes/4GiB",
        "whole restore of a 4 GiB emulated player / the same bytes written, every one stored, and read back "
        "(the baseline stores more than the player does)",
        "none: shown for comparison");
  const RatioReporter::Figures* firmware = Find(reporter, "BM_WriteAndVerifyFirmware");
  const RatioReporter::Figures* file = Find(reporter, "BM_WriteAndReadFileBaseline");
  if (firmware != nullptr && file != nullptr && firmware->Rate() > 0 && file->Rate() > 0) {
    std::printf("  firmware drives written and verified: %.2f ms of process CPU per MiB moved\n",
                1000.0 * (1 << 20) / firmware->Rate());
    std::printf("  the same through a plain file: %.2f ms per MiB; ratio %.1f\n", 1000.0 * (1 << 20) / file->Rate(),
                file->Rate() / firmware->Rate());
  }
  const RatioReporter::Figures* fast = Find(reporter, "BM_GeometrySearchPrime");
  const RatioReporter::Figures* full = Find(reporter, "BM_GeometryFullSearchPrime");
  if (fast != nullptr && full != nullptr && fast->Cpu() > 0)
    std::printf("  geometry search for the prime %u: %.3f ms, the full triple search %.1f ms: %.0f times faster\n",
                kPrime, fast->Cpu() * 1000, full->Cpu() * 1000, full->Cpu() / fast->Cpu());
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Scratch(), ignored);  // the firmware copy, and whatever a failed run left
  return 0;
}
