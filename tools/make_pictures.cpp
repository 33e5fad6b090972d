// Draws the program's own pictures as 24-bit bitmap files: the player's
// picture for the main window and the about box, and the window's icons.
// Cyan (0, 255, 255) is the transparent colour of each. The drawing is pure
// arithmetic, so the files are the same on every build.
//
//   make-pictures OUTPUT_DIR
//
// writes IDB_KIVO_DeviceIcon-128.bmp and -129.bmp (82 x 130, one for each
// family), IDB_KIVO_DeviceIcon-0.bmp (the picture shown while the family is
// not known), icon-128.bmp (16 x 16) and icon-135.bmp (32 x 32), and the
// same icons as Windows icon files for the resource compiler, each holding
// both sizes (icon-128.ico, icon-135.ico), so that the desktop of Windows
// shows the program with its own picture at either size.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Colour {
  std::uint8_t r, g, b;
};
constexpr Colour kTransparent{0, 255, 255};
constexpr Colour kBody{38, 42, 52};        // family 128
constexpr Colour kBody129{112, 28, 44};    // family 129
constexpr Colour kBodyCommon{96, 100, 110};  // before the family is known
constexpr Colour kEdge{92, 100, 118};
constexpr Colour kScreen{126, 196, 232};
constexpr Colour kScreenLine{236, 246, 252};
constexpr Colour kWheel{214, 218, 226};
constexpr Colour kWheelCentre{38, 42, 52};
constexpr Colour kArrow{24, 120, 64};

class Picture {
 public:
  Picture(int width, int height) : width_(width), height_(height), pixels_(width * height, kTransparent) {}

  Colour At(int x, int y) const { return pixels_[y * width_ + x]; }
  bool Transparent(int x, int y) const {
    const Colour c = At(x, y);
    return c.r == kTransparent.r && c.g == kTransparent.g && c.b == kTransparent.b;
  }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void Set(int x, int y, Colour c) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[y * width_ + x] = c;
  }
  // A rectangle with corners rounded by radius.
  void RoundedRect(double left, double top, double right, double bottom, double radius, Colour c) {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        if (px < left || px > right || py < top || py > bottom) continue;
        const double cx = px < left + radius ? left + radius : (px > right - radius ? right - radius : px);
        const double cy = py < top + radius ? top + radius : (py > bottom - radius ? bottom - radius : py);
        if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius) Set(x, y, c);
      }
    }
  }
  void Disc(double cx, double cy, double radius, Colour c) {
    RoundedRect(cx - radius, cy - radius, cx + radius, cy + radius, radius, c);
  }

  // The image of an icon file: a 32-bit bottom-up bitmap of twice the
  // height (the colours, then the mask: one bit a pixel, rows of whole
  // 32-bit words, 1 where the picture is transparent), without a file header.
  std::string IconImage() const {
    std::string out;
    auto put16 = [&out](std::uint32_t v) {
      for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto put32 = [&out](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const int maskRowBytes = (width_ + 31) / 32 * 4;
    put32(40);
    put32(static_cast<std::uint32_t>(width_));
    put32(static_cast<std::uint32_t>(height_ * 2));
    put16(1);
    put16(32);
    put32(0);
    put32(static_cast<std::uint32_t>(width_ * height_ * 4 + maskRowBytes * height_));
    for (int i = 0; i < 4; ++i) put32(0);
    for (int y = height_ - 1; y >= 0; --y) {
      for (int x = 0; x < width_; ++x) {
        const Colour& c = pixels_[y * width_ + x];
        out.push_back(static_cast<char>(c.b));
        out.push_back(static_cast<char>(c.g));
        out.push_back(static_cast<char>(c.r));
        out.push_back(static_cast<char>(Transparent(x, y) ? 0 : 0xFF));
      }
    }
    for (int y = height_ - 1; y >= 0; --y) {
      std::string row(static_cast<std::size_t>(maskRowBytes), '\0');
      for (int x = 0; x < width_; ++x)
        if (Transparent(x, y)) row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
      out += row;
    }
    return out;
  }

  bool Write(const std::string& path) const {
    const int rowBytes = (width_ * 3 + 3) & ~3;
    const std::uint32_t dataSize = static_cast<std::uint32_t>(rowBytes * height_);
    std::string out;
    auto put16 = [&out](std::uint32_t v) {
      for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto put32 = [&out](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    out += "BM";
    put32(54 + dataSize);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<std::uint32_t>(width_));
    put32(static_cast<std::uint32_t>(height_));
    put16(1);
    put16(24);
    put32(0);
    put32(dataSize);
    put32(2835);  // 72 dots per inch
    put32(2835);
    put32(0);
    put32(0);
    for (int y = height_ - 1; y >= 0; --y) {  // bottom row first
      for (int x = 0; x < width_; ++x) {
        const Colour& c = pixels_[y * width_ + x];
        out.push_back(static_cast<char>(c.b));
        out.push_back(static_cast<char>(c.g));
        out.push_back(static_cast<char>(c.r));
      }
      out.append(static_cast<std::size_t>(rowBytes - width_ * 3), '\0');
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
  }

 private:
  int width_, height_;
  std::vector<Colour> pixels_;
};

// The player seen from the front: its body, its screen, the wheel.
Picture Player(int width, int height, Colour bodyColour = kBody) {
  Picture p(width, height);
  const double w = width, h = height;
  p.RoundedRect(1, 1, w - 1, h - 1, w * 0.16, kEdge);
  p.RoundedRect(2.5, 2.5, w - 2.5, h - 2.5, w * 0.14, bodyColour);
  p.RoundedRect(w * 0.14, h * 0.09, w * 0.86, h * 0.44, w * 0.04, kScreen);
  for (int line = 0; line < 3; ++line) {
    const double y = h * (0.16 + 0.08 * line);
    p.RoundedRect(w * 0.22, y, w * (line == 1 ? 0.62 : 0.78), y + h * 0.025, 0.5, kScreenLine);
  }
  p.Disc(w * 0.5, h * 0.71, w * 0.3, kWheel);
  p.Disc(w * 0.5, h * 0.71, w * 0.11, kWheelCentre);
  return p;
}

// The window's icon: the player with a green arrow turning back, the sign
// of a restore.
Picture Icon(int size) {
  Picture icon(size, size);
  const Picture body = Player(size * 5 / 8, size);
  const int offset = (size - body.Width()) / 2 - size / 8;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < body.Width(); ++x) {
      if (!body.Transparent(x, y)) icon.Set(x + offset, y, body.At(x, y));
    }
  }
  const double s = size;
  for (double a = 0.25; a < 1.6; a += 0.01) {  // an arc, lower right
    const double cx = s * 0.72, cy = s * 0.72, r = s * 0.2;
    const int x = static_cast<int>(std::floor(cx + r * std::cos(a * 3.14159265)));
    const int y = static_cast<int>(std::floor(cy + r * std::sin(a * 3.14159265)));
    for (int d = 0; d < (size >= 32 ? 3 : 2); ++d) icon.Set(x + d, y, kArrow);
  }
  icon.Disc(s * 0.9, s * 0.62, s * 0.07, kArrow);
  return icon;
}

// A Windows icon file of the pictures, in their order (each at most 255 pixels).
bool WriteIconFile(const std::string& path, const std::vector<Picture>& images) {
  std::string out;
  auto put16 = [&out](std::uint32_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto put32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put16(0);
  put16(1);  // an icon, not a cursor
  put16(static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  std::string data;
  for (const Picture& image : images) {
    const std::string bytes = image.IconImage();
    out.push_back(static_cast<char>(image.Width()));
    out.push_back(static_cast<char>(image.Height()));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(1);   // planes
    put16(32);  // bits per pixel
    put32(static_cast<std::uint32_t>(bytes.size()));
    put32(offset);
    offset += static_cast<std::uint32_t>(bytes.size());
    data += bytes;
  }
  out += data;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-pictures OUTPUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = Player(82, 130).Write(dir + "/IDB_KIVO_DeviceIcon-128.bmp");
  ok = Player(82, 130, kBody129).Write(dir + "/IDB_KIVO_DeviceIcon-129.bmp") && ok;
  ok = Player(82, 130, kBodyCommon).Write(dir + "/IDB_KIVO_DeviceIcon-0.bmp") && ok;
  ok = Icon(16).Write(dir + "/icon-128.bmp") && ok;
  ok = Icon(32).Write(dir + "/icon-135.bmp") && ok;
  // Icon 128 is shown small, 135 large: each file leads with its own size.
  ok = WriteIconFile(dir + "/icon-128.ico", {Icon(16), Icon(32)}) && ok;
  ok = WriteIconFile(dir + "/icon-135.ico", {Icon(32), Icon(16)}) && ok;
  if (!ok) std::fprintf(stderr, "make-pictures: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
