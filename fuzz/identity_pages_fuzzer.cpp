// The identity property list as a player hands it out: the list of its
// pages on information page 0xC0, then each page with a length byte and a
// piece of the list. A disk of the simulated machine answers INQUIRY as the
// player (with no family in it, so that discovery reads the list) and each
// information page from the input, which is a sequence of records
//
//   page number (1 byte), length (1 byte), that many bytes of the page
//
// (the first record of a page number wins; a page without one is refused).
// Discovery reads the family from the list, and the restore reads the list
// again for the identity, as the program does.
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/exml.h"
#include "core/st_config_info.h"
#include "fuzz/fuzz_support.h"
#include "package/identity.h"
#include "platform/machine.h"
#include "platform/sim/scsi_target.h"
#include "platform/sim/sim_disk.h"
#include "platform/sim/simulated_machine.h"
#include "transport/st_scsi_nt.h"
#include "updater/st_updater.h"

namespace {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;

class PageServer : public plat::sim::ScsiTarget {
 public:
  PageServer(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at + 2 <= size) {
      const std::uint8_t page = data[at];
      const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
      pages_.emplace(page, std::vector<std::uint8_t>(data + at + 2, data + at + 2 + length));
      at += 2 + length;
    }
  }

  ScsiOutcome Execute(const ScsiCommand& c) override {
    if (c.cdbLength == 6 && c.cdb[0] == 0x12 && c.dataIn) {
      if ((c.cdb[1] & 1) == 0) return Standard(c);
      const auto page = pages_.find(c.cdb[2]);
      if (page != pages_.end()) return Answer(c, page->second.data(), page->second.size());
    }
    // Every other request, the command-set probe among them, is refused.
    ScsiOutcome refused;
    refused.status = plat::sim::kScsiCheckCondition;
    refused.sense = plat::sim::FixedSense(0x05, 0x24, 0x00);
    return refused;
  }
  std::uint64_t MediaBytes() override { return 64ull << 20; }
  plat::DWORD ReadMedia(std::uint64_t, void* data, std::uint32_t size) override {
    std::memset(data, 0, size);
    return plat::ERROR_SUCCESS;
  }
  plat::DWORD WriteMedia(std::uint64_t, const void*, std::uint32_t) override { return plat::ERROR_WRITE_PROTECT; }

 private:
  static ScsiOutcome Standard(const ScsiCommand& c) {
    std::uint8_t data[96] = {};
    data[1] = 0x80;  // removable
    data[4] = 91;
    std::memcpy(data + 8, CStConfigInfo::kInquiryVendor, 8);
    std::memcpy(data + 16, CStConfigInfo::kInquiryProduct, 16);
    std::memcpy(data + 32, "1.05", 4);
    return Answer(c, data, sizeof data);
  }
  static ScsiOutcome Answer(const ScsiCommand& c, const std::uint8_t* data, std::size_t size) {
    ScsiOutcome o;
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>({size, c.dataLength}));
    if (n != 0) std::memcpy(c.data, data, n);
    o.transferred = n;
    return o;
  }

  std::map<std::uint8_t, std::vector<std::uint8_t>> pages_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed(machine);
  plat::sim::DiskIdentity id;
  id.vendor = "Orvex";
  id.product = "Kivo";
  id.revision = "1.05";
  id.serial = "KT0123456789AB";
  machine.AddDisk(std::make_shared<plat::sim::SimDisk>(id, std::make_shared<PageServer>(data, size)), L'E');

  CStConfigInfo config;
  CStUpdater updater(&config);
  CStScsi_Nt transport(&updater);
  const StStatus found = transport.FindPlayerDrive();
  // The probe is refused, so only a family the list names finds the player.
  if (found == ST_OK) {
    FUZZ_CHECK(transport.GetUpdaterFamily() == 128 || transport.GetUpdaterFamily() == 129);
    FUZZ_CHECK(transport.GetDriveLetter() == L'E');
  } else {
    FUZZ_CHECK(found == ST_ERR_DEVICE_NOT_FOUND);
  }

  // The restore's reading of the list: the whole document, its terminator
  // included, and the GUID into the device identifier.
  std::unique_ptr<std::uint8_t[]> document;
  std::uint32_t length = 0;
  if (transport.ReadIdentityPlist(document, length) == ST_OK && length > 0 && document) {
    FUZZ_CHECK(document[length - 1] == 0);
    ExML plist(std::string(reinterpret_cast<const char*>(document.get()), length));
    FUZZ_CHECK(plist.Parse());
    std::array<std::uint8_t, 9> identifier{};
    HexToBytes(plist.HexabusGuid(), identifier.data(), identifier.size());
  }
  transport.Close();
  return 0;
}
