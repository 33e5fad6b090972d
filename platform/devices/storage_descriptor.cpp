#include "platform/devices/storage_descriptor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/devices/little_endian.h"
#include "platform/storage_records.h"

namespace plat::devices {

namespace {

constexpr std::size_t kFixedPart = offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties);

std::string Trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t lead = 0;
  while (lead < text.size() && blank(text[lead])) ++lead;
  return text.substr(lead);
}

std::string TextAt(const std::uint8_t* bytes, std::size_t end, std::uint32_t offset) {
  if (offset == 0 || offset < kFixedPart || offset >= end) return {};
  const auto* start = reinterpret_cast<const char*>(bytes + offset);
  const void* nul = std::memchr(start, 0, end - offset);
  const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : end - offset;
  return Trimmed(std::string(start, length));
}

bool SameIgnoringCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool ReadStorageTexts(const void* answer, std::size_t size, StorageTexts* texts) {
  *texts = StorageTexts{};
  if (answer == nullptr || size < kFixedPart) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(answer);
  // The descriptor says how much of it there is; a buffer shorter than that
  // holds only what fitted.
  const std::size_t declared = Le32(bytes + offsetof(STORAGE_DEVICE_DESCRIPTOR, Size));
  const std::size_t end = std::min(size, std::max(declared, kFixedPart));
  texts->vendor = TextAt(bytes, end, Le32(bytes + offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset)));
  texts->product = TextAt(bytes, end, Le32(bytes + offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset)));
  texts->revision = TextAt(bytes, end, Le32(bytes + offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset)));
  texts->serial = TextAt(bytes, end, Le32(bytes + offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset)));
  return true;
}

bool TextsNamePlayer(const StorageTexts& texts) {
  return SameIgnoringCase(texts.vendor, "Orvex") && SameIgnoringCase(texts.product, "Kivo");
}

}  // namespace plat::devices
