// The emulated player's identity and chip: TEST UNIT READY, INQUIRY with its
// vital-product-data pages (serial, identity numbers, GUID, the identity
// property list), the chip revision and the chip reset.
#include <string>

#include "emulator/emulated_player.h"
#include "emulator/player_scsi.h"

namespace emu {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;
using namespace scsi;

namespace {

// INQUIRY byte 1: the host asks for a vital-product-data page.
constexpr std::uint8_t kEvpd = 0x01;

// The vital-product-data pages: the standard ones, then the index of the
// identity property list and the pages that carry it, 200 bytes each.
namespace page {
constexpr std::uint8_t kSupported = 0x00;
constexpr std::uint8_t kSerial = 0x80;
constexpr std::uint8_t kIdentityNumbers = 0x81;
constexpr std::uint8_t kDeviceId = 0x83;
constexpr std::uint8_t kPlistIndex = 0xC0;
constexpr std::uint8_t kFirstPlist = 0xC1;
constexpr std::uint8_t kLastPlist = 0xFF;
}  // namespace page

std::string Padded(const std::string& text, std::size_t n) {
  std::string out = text;
  out.resize(n, ' ');
  return out;
}

}  // namespace

ScsiOutcome EmulatedPlayer::TestUnitReady(const ScsiCommand&) { return ScsiOutcome{}; }

ScsiOutcome EmulatedPlayer::Inquiry(const ScsiCommand& c) {
  const std::uint8_t allocation = c.cdb[4];
  if (c.cdb[1] & kEvpd) return VitalProductData(c.cdb[2], c);
  // The page code means something only with EVPD.
  if (c.cdb[2] != 0) return PointAt(Refuse(kInvalidFieldInCdb), {2, std::nullopt});
  std::uint8_t data[96] = {};
  data[0] = 0x00;  // direct-access block device
  data[1] = 0x80;  // removable medium
  data[2] = 0x04;
  data[3] = 0x02;
  data[4] = 91;
  std::memcpy(data + 8, Padded(state_.vendor, 8).data(), 8);
  std::memcpy(data + 16, Padded(state_.product, 16).data(), 16);
  std::memcpy(data + 32, Padded(state_.revision, 4).data(), 4);
  std::memcpy(data + 36, "KVCHIP01", 8);  // the chip, in the vendor-specific area
  if (state_.familyInInquiry) PutBe(data + 44, static_cast<std::uint16_t>(state_.family), 2);
  return Answer(c, data, std::min<std::uint32_t>(allocation, sizeof data));
}

std::string EmulatedPlayer::PlistDocument() const {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
  auto add = [&](const char* key, const char* type, const std::string& value) {
    doc += std::string("<key>") + key + "</key><" + type + ">" + value + "</" + type + ">\n";
  };
  if (state_.familyInPlist)
    add("UpdaterFamilyID", "integer", state_.plistFamily.empty() ? std::to_string(state_.family) : state_.plistFamily);
  add("SerialNumber", "string", state_.serial);
  add("HexabusGUID", "string", state_.guid);
  add("VisibleBuildID", "string", state_.visibleBuild);
  add("FamilyID", "integer", state_.familyId);
  add("BuildID", "string", state_.buildId);
  doc += "</dict></plist>\n";
  return doc;
}

ScsiOutcome EmulatedPlayer::VitalProductData(std::uint8_t code, const ScsiCommand& c) {
  std::uint8_t data[256] = {};
  data[1] = code;
  std::uint32_t size = 4;
  constexpr std::uint32_t kChunk = 200;  // property-list bytes per page
  const std::string plist = PlistDocument();
  // Pages 0xC1 to 0xFF: a longer list is cut, never written past the page
  // list or numbered into the standard pages.
  constexpr std::uint32_t kMaxPlistPages = page::kLastPlist - page::kFirstPlist + 1;
  const std::uint32_t plistPages =
      std::min<std::uint32_t>(static_cast<std::uint32_t>((plist.size() + kChunk - 1) / kChunk), kMaxPlistPages);
  if (code == page::kSupported) {
    const std::uint8_t pages[] = {page::kSupported, page::kSerial, page::kIdentityNumbers, page::kDeviceId,
                                  page::kPlistIndex};
    data[3] = sizeof pages;
    std::memcpy(data + 4, pages, sizeof pages);
    size = 4 + sizeof pages;
  } else if (code == page::kSerial) {
    data[3] = 18;
    std::memcpy(data + 4, state_.serial.data(), std::min<std::size_t>(18, state_.serial.size()));
    size = 22;
  } else if (code == page::kDeviceId) {
    // One designator: binary, the player's 64-bit GUID and one further byte.
    data[3] = 13;
    data[4] = 0x01;
    data[5] = 0x02;
    data[7] = 9;
    for (int i = 0; i < 8; ++i) data[8 + i] = static_cast<std::uint8_t>(std::stoul(state_.guid.substr(2 * i, 2), nullptr, 16));
    data[16] = state_.guidExtra;
    size = 17;
  } else if (code == page::kIdentityNumbers) {
    // The three identity numbers, 3 bytes each, least significant first.
    data[3] = 47;
    auto put24 = [&](int at, std::uint32_t v) {
      data[at] = static_cast<std::uint8_t>(v);
      data[at + 1] = static_cast<std::uint8_t>(v >> 8);
      data[at + 2] = static_cast<std::uint8_t>(v >> 16);
    };
    put24(45, state_.identity[0]);
    put24(42, state_.identity[1]);
    put24(48, state_.identity[2]);
    size = 51;
  } else if (code == page::kPlistIndex) {
    data[3] = static_cast<std::uint8_t>(plistPages);
    for (std::uint32_t i = 0; i < plistPages; ++i) data[4 + i] = static_cast<std::uint8_t>(page::kFirstPlist + i);
    size = 4 + plistPages;
  } else if (code >= page::kFirstPlist && code < page::kFirstPlist + plistPages) {
    const std::size_t from = (code - page::kFirstPlist) * kChunk;
    const std::size_t n = std::min<std::size_t>(kChunk, plist.size() - from);
    data[3] = static_cast<std::uint8_t>(n);
    std::memcpy(data + 4, plist.data() + from, n);
    size = static_cast<std::uint32_t>(4 + n);
  } else {
    return PointAt(Refuse(kInvalidFieldInCdb), {2, std::nullopt});
  }
  return Answer(c, data, std::min<std::uint32_t>({size, c.cdb[4], 255}));
}

ScsiOutcome EmulatedPlayer::ChipRevision(const ScsiCommand& c) {
  std::uint8_t answer[2];
  PutBe(answer, state_.chipRevision, 2);
  return Answer(c, answer, 2);
}

// The player restarts once the command has been answered (Execute).
ScsiOutcome EmulatedPlayer::ChipReset(const ScsiCommand&) {
  restartRequested_ = true;
  return ScsiOutcome{};
}

}  // namespace emu
