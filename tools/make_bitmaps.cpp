// Draws the progress bar's two bitmaps as 24-bit .bmp files:
//
//   make-bitmaps OUTPUT_DIR
//
// progress-bar.bmp (495 x 15): blue, shaded from top to bottom, with
// diagonal stripes that repeat every 16 pixels, so that shifting the source
// by one pixel per repaint makes the stripes move; progress-track.bmp
// (505 x 15): light grey, shaded from top to bottom. Both end in a bottom
// row of grey (102, 102, 102). The output depends on nothing but this code.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr int kHeight = 15;
constexpr int kStripePeriod = 16;
constexpr Rgb kBottomRow{102, 102, 102};

// Shading across the rows above the bottom one: lightest near the top,
// darker towards the bottom, as a rounded bar lit from above.
int Shade(int y) {
  static constexpr int kShade[kHeight - 1] = {34, 46, 40, 30, 20, 12, 6, 0, -4, -8, -12, -16, -20, -26};
  return kShade[y];
}

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

Rgb BarPixel(int x, int y) {
  if (y == kHeight - 1) return kBottomRow;
  // Stripes lean forward, as "/": one row lower, a stripe sits one column
  // further left.
  const bool light = ((x + y) % kStripePeriod) < kStripePeriod / 2;
  const int s = Shade(y);
  return light ? Rgb{Clamp(70 + s), Clamp(140 + s), Clamp(230 + s)} : Rgb{Clamp(30 + s), Clamp(90 + s), Clamp(200 + s)};
}

Rgb TrackPixel(int, int y) {
  if (y == kHeight - 1) return kBottomRow;
  const int s = Shade(y) / 2;
  return Rgb{Clamp(214 + s), Clamp(214 + s), Clamp(214 + s)};
}

void Put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A bottom-up 24-bit BMP: file header, BITMAPINFOHEADER, rows padded to
// four bytes, pixels in blue, green, red order.
std::string Bmp(int width, Rgb (*pixel)(int, int)) {
  const std::uint32_t rowBytes = static_cast<std::uint32_t>((width * 3 + 3) / 4 * 4);
  const std::uint32_t imageBytes = rowBytes * kHeight;
  std::string out;
  out += "BM";
  Put32(out, 14 + 40 + imageBytes);
  Put32(out, 0);
  Put32(out, 14 + 40);
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, kHeight);
  Put16(out, 1);   // planes
  Put16(out, 24);  // bits per pixel
  Put32(out, 0);   // no compression
  Put32(out, imageBytes);
  Put32(out, 2835);  // 72 dots per inch
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = kHeight - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      const Rgb c = pixel(x, y);
      row.push_back(static_cast<char>(c.b));
      row.push_back(static_cast<char>(c.g));
      row.push_back(static_cast<char>(c.r));
    }
    row.resize(rowBytes, '\0');
    out += row;
  }
  return out;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "make-bitmaps: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-bitmaps OUTPUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok = Write(dir + "/progress-bar.bmp", Bmp(495, BarPixel)) &&
                  Write(dir + "/progress-track.bmp", Bmp(505, TrackPixel));
  return ok ? 0 : 1;
}
