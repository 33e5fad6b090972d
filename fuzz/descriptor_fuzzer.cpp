// The package descriptor: the property list that names the firmware package
// of each updater family. The program carries its own, but the reader must
// hold for any bytes: it is parsed with expat, every finished family entry
// becomes a record, and the start-up then selects a family and names its
// firmware resource from the record's build number. The descriptor's
// integers read as the C library reads them (strtol, held to 32 bits).
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "package/firmware_info.h"
#include "package/firmware_packages.h"
#include "package/xml_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string document = fuzz::Text(data, size);

  const std::string digits = document.substr(0, document.find('\0'));
  const long long wide = std::strtoll(digits.c_str(), nullptr, 10);
  const long long held = wide > INT_MAX ? INT_MAX : wide < INT_MIN ? INT_MIN : wide;
  FUZZ_CHECK(DescriptorInteger(document) == held);

  UpdaterPlistParser parser(document);
  FUZZ_CHECK(parser.Parse());
  CFirmwareInfo* records = parser.TakeRecords();
  for (const CFirmwareInfo* r = records; r != nullptr; r = r->next) {
    // "1515.15.15fc255" is the longest a build number can give.
    FUZZ_CHECK(FormatBuildVersion(r->buildID).size() <= 15);
    FUZZ_CHECK(FormatBuildVersion(r->visibleBuildID).size() <= 15);
  }
  delete records;

  // The start-up's use of the same text: the selection by family and the
  // resource name, which follows an "identical to" reference once.
  CFirmwarePackages packages(nullptr);
  packages.LoadDescriptorText(document);
  for (std::int32_t family : {128, 129}) {
    if (packages.SelectFirmwareFamily(family) != 0) continue;
    FUZZ_CHECK(packages.Selected() != nullptr && packages.Selected()->updaterFamily == family);
    const std::string name = packages.BuildFirmwareResourceName();
    FUZZ_CHECK(name.rfind("IDR_FIRMWARE-", 0) == 0);
  }
  return 0;
}
