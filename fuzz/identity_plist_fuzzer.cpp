// The identity property list a player hands out on its information pages,
// read with ExML (over expat). Two kinds of input, by the first byte:
// - any document: it is read, and used as the restore uses it (the GUID as
//   hexadecimal digits into the nine-byte device identifier);
// - values for the six keys, which the target writes as a well-formed list
//   (escaped as XML requires): each must read back exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/exml.h"
#include "fuzz/fuzz_support.h"
#include "package/identity.h"
#include "platform/text.h"

namespace {

void AnyDocument(const std::uint8_t* data, std::size_t size) {
  ExML plist(fuzz::Text(data, size));
  FUZZ_CHECK(plist.Parse());
  CIdentity identity;
  // A guard byte behind the identifier: the digits must stop at its end.
  std::array<std::uint8_t, 10> identifier{};
  identifier.back() = 0xA5;
  HexToBytes(plist.HexabusGuid(), identifier.data(), identity.DeviceIdentifier().size());
  FUZZ_CHECK(identifier.back() == 0xA5);
}

// A value as XML character data can carry it exactly: characters XML
// allows, without carriage returns (which a reader turns into line feeds).
std::string XmlValue(FuzzedDataProvider& input) {
  const std::wstring wide = plat::Utf8ToWide(input.ConsumeRandomLengthString(48));
  std::wstring kept;
  for (wchar_t c : wide) {
    const bool allowed = c == L'\t' || c == L'\n' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                         (c >= 0x10000 && c <= 0x10FFFF);
    if (allowed) kept += c;
  }
  return plat::WideToUtf8(kept);
}

std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

void WrittenList(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string family = XmlValue(input), updaterFamily = XmlValue(input), serial = XmlValue(input),
                    visible = XmlValue(input), build = XmlValue(input), guid = XmlValue(input);
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
  auto add = [&](const char* key, const char* type, const std::string& value) {
    document += std::string("<key>") + key + "</key><" + type + ">" + Escaped(value) + "</" + type + ">\n";
  };
  add("FamilyID", "integer", family);
  add("UpdaterFamilyID", "integer", updaterFamily);
  add("SerialNumber", "string", serial);
  add("VisibleBuildID", "string", visible);
  add("BuildID", "string", build);
  add("HexabusGUID", "string", guid);
  document += "</dict></plist>\n";
  ExML plist(document);
  FUZZ_CHECK(plist.Parse());
  FUZZ_CHECK(plist.FamilyId() == family);
  FUZZ_CHECK(plist.UpdaterFamilyId() == updaterFamily);
  FUZZ_CHECK(plist.SerialNumber() == serial);
  FUZZ_CHECK(plist.VisibleBuildId() == visible);
  FUZZ_CHECK(plist.BuildId() == build);
  FUZZ_CHECK(plist.HexabusGuid() == guid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] == 'W') {
    WrittenList(data + 1, size - 1);
  } else {
    AnyDocument(data, size);
  }
  return 0;
}
