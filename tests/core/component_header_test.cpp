/*
 * Checks how version numbers are read from the text lines at the start of a component file. The
 * first test feeds single lines to ParseVersionLine, which says which kind of line it saw and
 * fills the matching version. The others write small files into a temporary folder and run
 * ParseComponentHeader on them, looking at two separate results: the status of the read and the
 * state that tells which of the two version lines were found.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/component_header.h"
#include "support/temp_dir.h"

namespace {

// One input line with the kind it must be recognised as and the version it must leave behind.
struct LineCase {
  std::string line;
  HeaderLineKind kind;
  int major, minor, revision;  // of the target; -1: target unchanged (1.2.3)
};

TEST(ParseVersionLineTest, Cases) {
  // The label may stand anywhere in the line, and the product label wins even when a component
  // label comes first. Numbers that are absent or follow an unreadable part become 0, so 7.x.9
  // gives 7.0.0. Narrowing to 16 bits turns 4294967296 and 65536 into 0, 65537 into 1 and -1 into
  // 0xFFFF. A label with nothing but blanks behind it counts as no version line.
  const LineCase cases[] = {
      {"Product Version: 000.000.019", HeaderLineKind::kProduct, 0, 0, 19},
      {"Product Version: 000.000.019\r", HeaderLineKind::kProduct, 0, 0, 19},
      {"Component Version: 115.003.000", HeaderLineKind::kComponent, 115, 3, 0},
      {"Product Version: 70000.1.2", HeaderLineKind::kProduct, 4464, 1, 2},
      {"Product Version:", HeaderLineKind::kOther, -1, 0, 0},
      {"Product Version:   \r", HeaderLineKind::kOther, -1, 0, 0},
      {"Product Version: 7", HeaderLineKind::kProduct, 7, 0, 0},
      {"Product Version: 7.x.9", HeaderLineKind::kProduct, 7, 0, 0},
      {"Product Version: abc", HeaderLineKind::kProduct, 0, 0, 0},
      {"xx Product Version:1.2.3 yy", HeaderLineKind::kProduct, 1, 2, 3},
      // A number beyond 64 bits saturates as strtoul does, then 32, then 16 bits.
      {"Product Version: 99999999999999999999999.1.1", HeaderLineKind::kProduct, 0xFFFF, 1, 1},
      {"Product Version: 4294967296.65536.65537", HeaderLineKind::kProduct, 0, 0, 1},
      {"Product Version: -1.2.3", HeaderLineKind::kProduct, 0xFFFF, 2, 3},
      {"Version: 1.2.3", HeaderLineKind::kOther, -1, 0, 0},
      {"Component Version: 1.2.3 Product Version: 4.5.6", HeaderLineKind::kProduct, 4, 5, 6},
      {std::string("Product\0Version: 1.2.3", sizeof "Product\0Version: 1.2.3" - 1), HeaderLineKind::kOther,
       -1, 0, 0},
  };
  for (const LineCase& c : cases) {
    CStVersionInfo product, component;
    product.SetMajor(1);
    product.SetMinor(2);
    product.SetRevision(3);
    // Both versions start as 1.2.3, so a line of kind kOther can be seen to have changed neither.
    component = product;
    const HeaderLineKind kind = ParseVersionLine(c.line, product, component);
    EXPECT_EQ(kind, c.kind) << c.line;
    const CStVersionInfo& target = kind == HeaderLineKind::kComponent ? component : product;
    if (c.major < 0) {
      EXPECT_EQ(product.GetMajor(), 1) << c.line;
      EXPECT_EQ(component.GetMajor(), 1) << c.line;
      continue;
    }
    EXPECT_EQ(target.GetMajor(), c.major) << c.line;
    EXPECT_EQ(target.GetMinor(), c.minor) << c.line;
    EXPECT_EQ(target.GetRevision(), c.revision) << c.line;
  }
}

// Status and state are expected separately, since a read can fail after a version line has already
// been found.
struct FileCase {
  const char* what;
  std::string content;
  StStatus status;
  HeaderState state;
};

TEST(ParseComponentHeaderTest, Files) {
  const std::string product = "Product Version: 000.000.019\r\n";
  const std::string component = "Component Version: 115.003.000\r\n";
  // The hex escape ends after 1A because S is no hex digit, so the marker is five bytes long.
  const std::string marker = "\x1ASTMP";
  const std::string line79(79, 'x');
  const std::string line80(80, 'x');
  std::string binary(4096, '\0');
  // The first line feed of this pattern falls at index 83 (83 * 37 + 11 = 3082, which is 10 modulo
  // 256), so the very first line is already longer than the 79 characters allowed.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37 + 11);
  // A line may have 79 characters before its line ending; 80 give ST_ERR_FILE_READ, yet a product
  // line read earlier still shows in the state. The marker is optional, and a last line without a
  // line ending is parsed too. An empty file is a read error, while a short file without any label
  // is ST_OK with kNoHeader.
  const FileCase cases[] = {
      {"product, component", product + component + marker + "payload", ST_OK, HeaderState::kComplete},
      {"component, product", component + product + marker + "payload", ST_OK, HeaderState::kComplete},
      {"component only", component + marker + "xyz", ST_OK, HeaderState::kComponentOnly},
      {"product only, LF endings", "Product Version: 1.2.3\n", ST_OK, HeaderState::kProductOnly},
      {"empty file", "", ST_ERR_FILE_READ, HeaderState::kNoHeader},
      {"other lines around", "Build 12\r\n" + product + "note\r\n" + component + marker, ST_OK,
       HeaderState::kComplete},
      {"79-character line", line79 + "\r\n" + product + component, ST_OK, HeaderState::kComplete},
      {"80-character line", line80 + "\r\n" + product + component, ST_ERR_FILE_READ,
       HeaderState::kNoHeader},
      {"80 characters after the product line", product + line80 + "\n" + component,
       ST_ERR_FILE_READ, HeaderState::kProductOnly},
      {"binary data", binary, ST_ERR_FILE_READ, HeaderState::kNoHeader},
      {"no marker, ends inside a line", product + "Component Version: 115.003", ST_OK,
       HeaderState::kComplete},
      {"ends inside the product line", "Product Vers", ST_OK, HeaderState::kNoHeader},
      {"identity block without labels", std::string(512, '\x5A'), ST_ERR_FILE_READ,
       HeaderState::kNoHeader},
  };
  TempDir dir;
  int n = 0;
  for (const FileCase& c : cases) {
    const std::string path = dir.Write("c" + std::to_string(n++) + ".sb", c.content);
    CStVersionInfo p, k;
    // Starting from kComplete shows that the parser sets the state itself, even when it returns an
    // error.
    HeaderState state = HeaderState::kComplete;
    EXPECT_EQ(ParseComponentHeader(path, p, k, state), c.status) << c.what;
    EXPECT_EQ(state, c.state) << c.what;
    if (c.state == HeaderState::kComplete) {
      EXPECT_EQ(p.GetRevision(), c.what == std::string("product only, LF endings") ? 3 : 19) << c.what;
      EXPECT_EQ(k.GetMajor(), 115) << c.what;
    }
  }
}

TEST(ParseComponentHeaderTest, BackslashPathsAndMissingFiles) {
  TempDir dir;
  dir.Write("usbmsc.sb", "Product Version: 0.0.19\r\nComponent Version: 115.3.0\r\n\x1ASTMP");
  CStVersionInfo p, k;
  HeaderState state = HeaderState::kNoHeader;
  // The file was written under its plain name, so the path with a backslash opens only if the
  // backslash is taken as a folder separator.
  EXPECT_EQ(ParseComponentHeader(dir.Path().string() + "\\usbmsc.sb", p, k, state), ST_OK);
  EXPECT_EQ(state, HeaderState::kComplete);
  // A file that does not exist gives ST_ERR_FILE_OPEN, distinct from the ST_ERR_FILE_READ of an
  // empty one.
  EXPECT_EQ(ParseComponentHeader(dir.Path().string() + "\\missing.sb", p, k, state), ST_ERR_FILE_OPEN);
}

}  // namespace
