/*
 * Decides over a given transport whether a disk is the player, which updater family and
 * command-set variant it has, and what text its sense data gives. InquiryNamesPlayer comes first,
 * because it fills the buffer that NamedUpdaterFamily reads; when that yields 0, the caller can
 * turn to ProbePlayerCommandSet. Nothing is kept here between calls: the configuration, the
 * variant and the resource manager belong to the device owner, which may be null.
 */
#include "transport/st_scsi_player.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "core/exml.h"
#include "core/updater_family.h"
#include "core/st_config_info.h"
#include "core/st_device_owner.h"
#include "protocol/media_commands.h"
#include "protocol/scsi_commands.h"
#include "transport/scsi_answer.h"
#include "transport/st_scsi.h"

std::int32_t NamedUpdaterFamily(CStScsi& transport, const std::uint8_t (&inquiry)[96]) {
  // The family is stored high byte first: 0x00 0x80 gives 128. If the longer INQUIRY failed, both
  // bytes are zero, which is no known family, and the property list is asked.
  const std::int32_t fromInquiry = (inquiry[44] << 8) | inquiry[45];
  if (KnownUpdaterFamily(fromInquiry)) return fromInquiry;
  std::unique_ptr<std::uint8_t[]> list;
  std::uint32_t length = 0;
  transport.ReadIdentityPlist(list, length);
  // The last byte of the list is not passed to the parser, so a length of 1 holds no text.
  if (!list || length <= 1) return 0;
  ExML plist(std::string(reinterpret_cast<const char*>(list.get()), length - 1));
  plist.Parse();
  const std::string& family = plist.UpdaterFamilyId();
  if (family.empty()) return 0;
  const std::int32_t fromList = DecimalFamily(family);
  // A number other than 128 or 129, say 130, is reported as 0, so the caller treats it like no
  // answer.
  return KnownUpdaterFamily(fromList) ? fromList : 0;
}

namespace {

// Compares only as many bytes as expected has, so blanks that pad the field after the text do not
// matter and an empty expected matches anything. The caller must make sure that bytes is at least
// that long.
bool SameIgnoringCase(const std::uint8_t* bytes, const std::string& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(expected[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// The vendor and product fields of INQUIRY data compared with the
// configured identification, without regard to case.
bool NamesPlayer(CStScsi& transport, const std::uint8_t* data) {
  CStDeviceOwner* owner = transport.GetOwner();
  const CStConfigInfo* config = owner ? owner->GetConfigInfo() : nullptr;
  std::string vendor = CStConfigInfo::kInquiryVendor;
  std::string product = CStConfigInfo::kInquiryProduct;
  if (config) {
    config->GetInquiryVendor(vendor);
    config->GetInquiryProduct(product);
  }
  // The vendor field is 8 bytes at offset 8 and the product field 16 bytes at offset 16. A longer
  // text could not fit and would be compared with bytes of the next field.
  if (product.size() > 16 || vendor.size() > 8) return false;
  return SameIgnoringCase(data + 16, product) && SameIgnoringCase(data + 8, vendor);
}

}  // namespace

bool InquiryNamesPlayer(CStScsi& transport, std::uint8_t (&data)[96]) {
  static_assert(sizeof data == kInquiryLength);
  std::memset(data, 0, sizeof data);
  // A disk not yet known is asked the standard 36 bytes only.
  CStScsiInquiry inquiry("CStScsiInquiry", kStandardInquiryLength);
  if (inquiry.GetStatus() != ST_OK || transport.SendCommand(inquiry) != ST_OK) return false;
  if (inquiry.GetData(data) != ST_OK) return false;
  if (!NamesPlayer(transport, data)) return false;
  // The player's family lies beyond them: the longer form goes only to a
  // disk that named the player. Without its answer the family is looked
  // for elsewhere (bytes 36 on stay zero).
  CStScsiInquiry full("CStScsiInquiry");
  // The longer answer goes into a buffer of its own and only its bytes from 36 on are copied. The
  // bytes that were matched stay as first read, and a failure here does not undo the match.
  if (full.GetStatus() == ST_OK && transport.SendCommand(full) == ST_OK) {
    std::uint8_t longer[kInquiryLength] = {};
    if (full.GetData(longer) == ST_OK) std::memcpy(data + kStandardInquiryLength, longer + kStandardInquiryLength,
                                                    kInquiryLength - kStandardInquiryLength);
  }
  return true;
}

// On failure the status is that of the second attempt and answer is left untouched, so a caller
// that reads it must check the status first.
StStatus ProbePlayerCommandSet(CStScsi& transport, bool* answer) {
  CStDeviceOwner* owner = transport.GetOwner();
  CStGetLogicalMediaInfo probe(kMediaInfoBoolean, 0, "CStGetLogicalMediaInfo");
  if (probe.GetStatus() != ST_OK) return probe.GetStatus();
  if (owner) owner->SetDdiVariant(CStDeviceOwner::kDdiVariantDefault);
  StStatus s = transport.SendCommand(probe);
  if (s != ST_OK) {
    // The same request is sent again after the owner's variant has changed. Without an owner there
    // is no variant to switch, and the second attempt is a plain repeat.
    if (owner) owner->SetDdiVariant(CStDeviceOwner::kDdiVariantOlder);
    s = transport.SendCommand(probe);
    if (s != ST_OK) {
      if (owner) owner->SetDdiVariant(CStDeviceOwner::kDdiVariantDefault);
      return s;
    }
  }
  std::uint8_t value = 0;
  probe.GetBool(value);
  if (answer) *answer = value != 0;
  return ST_OK;
}

std::wstring SenseTextOf(const CStDeviceOwner* owner, const CStByteArray* sense) {
  if (sense == nullptr) return L"";
  // Sense without a device error code, or an owner without a resource manager, falls through to
  // the plain dump at the end.
  if (const std::optional<std::uint16_t> code = DeviceErrorCodeOf(ReadStoredSense(sense))) {
    CStBaseToResource* resource = owner ? owner->GetResource() : nullptr;
    if (resource != nullptr) {
      std::wstring text;
      const StStatus s = resource->DeviceErrorText(*code, text, false);
      if (s == ST_ERR_STRING_NOT_FOUND) return text + L"\n" + sense->ToText();
      return text;
    }
  }
  return sense->ToText();
}

// Digits are read up to the first other character: " 128" gives 128, "129x" gives 129 and "x129"
// gives 0.
std::int32_t DecimalFamily(const std::string& text) {
  // strtol sets errno only on a range error and never clears it, so an old ERANGE would otherwise
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The comparison with the 32-bit limits matters where long has 64 bits; where it has 32, ERANGE
  // already catches the overflow.
  if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<std::int32_t>(value);
}

bool KnownUpdaterFamily(std::int32_t family) { return family == kUpdaterFamily128 || family == kUpdaterFamily129; }
