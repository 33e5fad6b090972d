// The media engine against baselines, side by side in one run:
//
//  - formatting an emulated data drive of 4 GiB (goal: at most 1.2 times
//    as long) and of 32 GiB (goal: at most as long), each against
//    mkfs.fat -F 32 on a sparse image file of the same size on the same file
//    system;
//  - writing and verifying every firmware drive of an emulated player, as
//    process CPU time per MiB written and read back, against writing and
//    reading the same bytes to a file directly;
//  - the geometry search for a prime sector count, against the search that
//    visits every cylinder/head/sector triple.
//
// The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <map>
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
#include "platform/sim/simulated_machine.h"
#include "transport/st_scsi_nt.h"
#include "updater/st_updater.h"

namespace {

std::string Scratch() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

// The system drives of a factory player: what its flash holds beyond the
// data drive (besides the chip's reserve).
constexpr std::uint64_t kFactorySystemBytes = 7405568;

// An emulated player whose data drive has exactly dataBytes.
struct EmulatedDataDrive {
  explicit EmulatedDataDrive(std::uint64_t dataBytes) : installed(machine) {
    const std::string dir = Scratch() + "/player-" + std::to_string(dataBytes >> 20) + "m";
    std::filesystem::remove_all(dir);
    emu::PlayerState state;
    state.capacity = dataBytes + kFactorySystemBytes + emu::kChipReserve;
    std::string error;
    if (!emu::EmulatedPlayer::Create(dir, state, true, &error)) std::abort();
    player = emu::EmulatedPlayer::Open(dir, &error);
    if (player == nullptr || player->MediaBytes() != dataBytes) std::abort();
    world = std::make_unique<emu::PlayerWorld>(machine, player);
    if (transport.FindPlayerDrive() != ST_OK) std::abort();
    drive.Bind(&transport, &updater, nullptr);
  }
  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed;
  std::shared_ptr<emu::EmulatedPlayer> player;
  std::unique_ptr<emu::PlayerWorld> world;
  CStConfigInfo config;
  CStUpdater updater{&config};
  CStScsi_Nt transport{&updater};
  CStDataDrive drive;
};

// The format as the media rewrite runs it: on the erased data drive, the
// volume opened and locked.
void BM_FormatEmulated(benchmark::State& state, std::uint64_t dataBytes) {
  EmulatedDataDrive p(dataBytes);
  for (auto _ : state) {
    state.PauseTiming();
    // Erased again, as the player's erase leaves it: data.img all hole.
    const std::string image = p.player->Directory() + "/data.img";
    if (::truncate(image.c_str(), 0) != 0 || ::truncate(image.c_str(), static_cast<off_t>(dataBytes)) != 0)
      state.SkipWithError("cannot erase data.img");
    state.ResumeTiming();
    p.transport.Open();
    p.transport.LockVolume(0);
    CStFormatter formatter(&p.updater, &p.drive, &p.transport);
    if (formatter.Format(0, nullptr, 0) != ST_OK) state.SkipWithError("format failed");
    p.transport.UnlockVolume(0);
    p.transport.Close();
  }
}

// mkfs.fat -F 32 on a fresh sparse image of the same size, in the same folder.
void BM_MkfsFat(benchmark::State& state, std::uint64_t dataBytes) {
  const std::string image = Scratch() + "/mkfs.img";
  std::string mkfs = "mkfs.fat";
  for (const char* dir : {"/usr/sbin/", "/sbin/"}) {
    if (::access((std::string(dir) + "mkfs.fat").c_str(), X_OK) == 0) mkfs = std::string(dir) + "mkfs.fat";
  }
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(image.c_str());
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(dataBytes)) != 0) state.SkipWithError("no image");
    ::close(fd);
    state.ResumeTiming();
    if (std::system((mkfs + " -F 32 " + image + " > /dev/null").c_str()) != 0) state.SkipWithError("mkfs.fat failed");
  }
  ::unlink(image.c_str());
}

// Writes and verifies every firmware drive (the media rewrite up to the data drive).
void BM_WriteAndVerifyFirmware(benchmark::State& state) {
  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed(machine);
  const std::string dir = Scratch() + "/player-fw";
  std::filesystem::remove_all(dir);
  emu::PlayerState s;
  s.capacity = 64ull << 20;
  std::string error;
  emu::EmulatedPlayer::Create(dir, s, true, &error);
  auto player = emu::EmulatedPlayer::Open(dir, &error);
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
  const std::string path = Scratch() + "/baseline.bin";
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
BENCHMARK_CAPTURE(BM_FormatEmulated, 4GiB, kFourGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_MkfsFat, 4GiB, kFourGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_FormatEmulated, 32GiB, kThirtyTwoGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_MkfsFat, 32GiB, kThirtyTwoGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WriteAndVerifyFirmware)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(1.0);
BENCHMARK(BM_WriteAndReadFileBaseline)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(1.0);
BENCHMARK(BM_GeometrySearchPrime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeometryFullSearchPrime)->Unit(benchmark::kMillisecond);

// Keeps each run's times and bytes to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // In seconds, whatever unit the run prints in.
      real[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      cpu[run.benchmark_name()] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rate[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> real, cpu, rate;
};

std::string Find(const std::map<std::string, double>& m, const std::string& prefix, double* value) {
  for (const auto& [name, v] : m) {
    if (name.rfind(prefix, 0) == 0) {
      *value = v;
      return name;
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double format = 0, mkfs = 0, firmwareRate = 0, fileRate = 0, fast = 0, full = 0;
  std::printf("\nRatios (measured side by side in this run):\n");
  if (!Find(reporter.real, "BM_FormatEmulated/4GiB", &format).empty() &&
      !Find(reporter.real, "BM_MkfsFat/4GiB", &mkfs).empty() && mkfs > 0)
    std::printf("  format of a 4 GiB emulated data drive / mkfs.fat -F 32 on a 4 GiB image: %.2f (goal: at most 1.2)\n",
                format / mkfs);
  if (!Find(reporter.real, "BM_FormatEmulated/32GiB", &format).empty() &&
      !Find(reporter.real, "BM_MkfsFat/32GiB", &mkfs).empty() && mkfs > 0)
    std::printf("  format of a 32 GiB emulated data drive / mkfs.fat -F 32 on a 32 GiB image: %.2f (goal: at most 1.0)\n",
                format / mkfs);
  if (!Find(reporter.rate, "BM_WriteAndVerifyFirmware", &firmwareRate).empty() &&
      !Find(reporter.rate, "BM_WriteAndReadFileBaseline", &fileRate).empty() && firmwareRate > 0) {
    std::printf("  firmware drives written and verified: %.2f ms of process CPU per MiB moved\n",
                1000.0 * (1 << 20) / firmwareRate);
    std::printf("  the same through a plain file: %.2f ms per MiB; ratio %.1f\n", 1000.0 * (1 << 20) / fileRate,
                fileRate / firmwareRate);
  }
  if (!Find(reporter.cpu, "BM_GeometrySearchPrime", &fast).empty() &&
      !Find(reporter.cpu, "BM_GeometryFullSearchPrime", &full).empty() && fast > 0)
    std::printf("  geometry search for the prime %u: %.3f ms, the full triple search %.1f ms: %.0f times faster\n",
                kPrime, fast * 1000, full * 1000, full / fast);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Scratch(), ignored);  // the players and images of this run
  return 0;
}
