// The text header of a firmware component file ("Product Version: ...",
// "Component Version: ...", then the end-of-header marker): each line as the
// line parser reads it, which must read the numbers as the C library's
// sscanf("%u.%u.%u") does, and the whole input as a component file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/component_header.h"
#include "fuzz/fuzz_support.h"

namespace {

// What the C library makes of the line: the label, then the three numbers.
void CheckAgainstScanf(std::string_view line, HeaderLineKind kind, const CStVersionInfo& product,
                       const CStVersionInfo& component) {
  const std::string text(line.substr(0, line.find('\0')));
  const char* label = kProductVersionLabel;
  std::size_t at = text.find(label);
  const CStVersionInfo* read = &product;
  if (at == std::string::npos) {
    label = kComponentVersionLabel;
    at = text.find(label);
    read = &component;
  }
  if (at == std::string::npos) {
    FUZZ_CHECK(kind == HeaderLineKind::kOther);
    return;
  }
  unsigned values[3] = {0, 0, 0};
  const int converted = std::sscanf(text.c_str() + at + std::strlen(label), "%u.%u.%u", &values[0], &values[1],
                                    &values[2]);
  if (converted == EOF) {
    FUZZ_CHECK(kind == HeaderLineKind::kOther);
    return;
  }
  FUZZ_CHECK(kind == (read == &product ? HeaderLineKind::kProduct : HeaderLineKind::kComponent));
  FUZZ_CHECK(read->GetMajor() == static_cast<std::uint16_t>(values[0]));
  FUZZ_CHECK(read->GetMinor() == static_cast<std::uint16_t>(values[1]));
  FUZZ_CHECK(read->GetRevision() == static_cast<std::uint16_t>(values[2]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::Text(data, size);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(at, end - at);
    CStVersionInfo product, component;
    const HeaderLineKind kind = ParseVersionLine(line, product, component);
    CheckAgainstScanf(line, kind, product, component);
    at = end + 1;
  }

  const std::string path = fuzz::ScratchFolder::WriteFile("component.sb", data, size);
  CStVersionInfo fileProduct, fileComponent;
  HeaderState state = HeaderState::kNoHeader;
  const StStatus s = ParseComponentHeader(path, fileProduct, fileComponent, state);
  FUZZ_CHECK(s == ST_OK || s == ST_ERR_FILE_READ);
  // A header with both lines is always read; an empty file never has one.
  if (state == HeaderState::kComplete) FUZZ_CHECK(s == ST_OK);
  if (size == 0) FUZZ_CHECK(s == ST_ERR_FILE_READ && state == HeaderState::kNoHeader);
  std::remove(path.c_str());
  return 0;
}
