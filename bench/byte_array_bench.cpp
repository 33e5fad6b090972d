// Moving a 64 KiB transfer through a byte buffer: the checked bulk copy of
// the accessors against the element loop through the index-checked virtual
// accessors (the baseline), side by side in one run. Report the ratio of the
// two "bytes_per_second" figures.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/st_byte_array.h"

namespace {

constexpr std::uint32_t kTransfer = 65536;

// The baseline: one GetAt/SetAt per byte, each checking the index.
void ElementLoopCopy(CStByteArray& array, const std::uint8_t* source, std::uint32_t n,
                     std::uint32_t offset) {
  for (std::uint32_t i = 0; i < n; ++i) array.SetAt(offset + i, source[i]);
}

void ElementLoopRead(const CStByteArray& array, std::uint8_t* dest, std::uint32_t n,
                     std::uint32_t offset) {
  for (std::uint32_t i = 0; i < n; ++i) array.GetAt(offset + i, dest[i]);
}

void BM_ElementLoop(benchmark::State& state) {
  CStByteArray array(kTransfer + 10);
  std::vector<std::uint8_t> data(kTransfer, 0x5A), back(kTransfer);
  for (auto _ : state) {
    ElementLoopCopy(array, data.data(), kTransfer, 10);
    ElementLoopRead(array, back.data(), kTransfer, 10);
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kTransfer);
}

void BM_CheckedBulkCopy(benchmark::State& state) {
  CStByteArray array(kTransfer + 10);
  std::vector<std::uint8_t> data(kTransfer, 0x5A), back(kTransfer);
  for (auto _ : state) {
    array.WriteBytes(data.data(), kTransfer, 10);
    array.ReadBytes(back.data(), kTransfer, 10);
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kTransfer);
}

BENCHMARK(BM_ElementLoop);
BENCHMARK(BM_CheckedBulkCopy);

}  // namespace

BENCHMARK_MAIN();
