// Writes the firmware folders the tests and the demo restore: one per family
// (128 and 129), with the file names of the drive layout table, the version
// header of each image, the end-of-header marker, deterministic payload bytes
// of our own and the file sizes of the shipped packages; "extra.bin" empty.
// The images the chip boots (".sb") begin with a boot header: "KVBT", the
// image length and the CRC-32 of the bytes after the 16-byte header (both
// little-endian), then a zero word; the chip's boot ROM checks it before it
// starts an image received in recovery mode.
//
//   make-firmware OUTPUT_DIR   →   OUTPUT_DIR/128/…, OUTPUT_DIR/129/…
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

struct Image {
  const char* name;
  const char* component;  // component version line text
  std::uint32_t size128;
  std::uint32_t size129;
};

constexpr Image kImages[] = {
    {"bootmanager.sb", "002.520.100", 20008, 20008},
    {"usbmsc.sb", "115.003.000", 268936, 268924},
    {"stmpsys.sb", "115.003.000", 132742, 132742},
    {"resource.bin", "115.003.000", 890995, 890995},
};

// A small deterministic generator (xorshift), seeded per family and file, so
// every build makes the same bytes.
std::vector<std::uint8_t> Payload(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed | 1u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

void PutLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void AddBootHeader(std::vector<std::uint8_t>& image) {
  constexpr std::size_t kHeader = 16;
  if (image.size() < kHeader) return;
  image[0] = 'K';
  image[1] = 'V';
  image[2] = 'B';
  image[3] = 'T';
  PutLe32(image, 4, static_cast<std::uint32_t>(image.size()));
  PutLe32(image, 8, static_cast<std::uint32_t>(::crc32(0L, image.data() + kHeader, static_cast<uInt>(image.size() - kHeader))));
  PutLe32(image, 12, 0);
}

bool IsBootImage(const std::string& name) { return name.size() > 3 && name.ends_with(".sb"); }

bool WriteFile(const std::filesystem::path& path, const std::string& head, const std::vector<std::uint8_t>& body) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  if (!body.empty()) ok = ok && std::fwrite(body.data(), 1, body.size(), f) == body.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-firmware OUTPUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  for (int family : {128, 129}) {
    const std::filesystem::path folder = out / std::to_string(family);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::fprintf(stderr, "make-firmware: cannot create %s: %s\n", folder.string().c_str(), ec.message().c_str());
      return 1;
    }
    std::uint32_t seed = static_cast<std::uint32_t>(family) * 2654435761u;
    for (const Image& image : kImages) {
      const std::string head = std::string("Product Version: 000.000.019\r\nComponent Version: ") + image.component +
                               "\r\n\x1ASTMP";
      const std::uint32_t size = family == 128 ? image.size128 : image.size129;
      seed = seed * 1103515245u + 12345u;
      std::vector<std::uint8_t> body = Payload(size - head.size(), seed);
      if (IsBootImage(image.name)) AddBootHeader(body);
      if (!WriteFile(folder / image.name, head, body)) {
        std::fprintf(stderr, "make-firmware: cannot write %s\n", (folder / image.name).string().c_str());
        return 1;
      }
    }
    if (!WriteFile(folder / "extra.bin", "", {})) return 1;
    // The manifest: a property list describing the payload, of the package's size.
    std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>updaterFamily</key><integer>" + std::to_string(family) + "</integer>\n"
        "\t<key>buildID</key><integer>18186240</integer>\n"
        "\t<key>files</key>\n\t<array>\n";
    for (const Image& image : kImages) manifest += std::string("\t\t<string>") + image.name + "</string>\n";
    manifest += "\t\t<string>extra.bin</string>\n\t</array>\n</dict>\n</plist>\n";
    const std::size_t size = family == 128 ? 673 : 621;
    if (manifest.size() + 9 > size) {
      std::fprintf(stderr, "make-firmware: the manifest is longer than %zu bytes\n", size);
      return 1;
    }
    manifest += "<!--" + std::string(size - manifest.size() - 8, ' ') + "-->\n\n";
    manifest.resize(size, '\n');
    if (!WriteFile(folder / "manifest.plist", manifest, {})) return 1;
  }
  return 0;
}
