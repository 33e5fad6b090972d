// The resources of a Windows program file the user gives as firmware
// packages: whatever the headers, sections and resource tree claim, the
// reader answers, each resource it finds lies inside the input, and a file
// it refuses says why and yields nothing. The input is also read cut short
// by one byte, which must never yield a resource beyond the shorter input.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "package/pe_resources.h"

namespace {

void Check(const std::uint8_t* data, std::size_t size) {
  std::vector<PeResource> found;
  std::string error;
  const bool read = ReadPeResources(data, size, &found, &error);
  if (!read) {
    FUZZ_CHECK(found.empty());
    FUZZ_CHECK(!error.empty());
    return;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(found.size() <= kPeMaxResourceEntries);
  for (const PeResource& r : found) {
    FUZZ_CHECK(r.offset <= size && r.size <= size - r.offset);
    FUZZ_CHECK(!r.type.empty() && !r.name.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check(data, size);
  if (size > 0) Check(data, size - 1);
  return 0;
}
