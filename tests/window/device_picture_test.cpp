// The pictures the program carries and how the window draws them: the
// player's picture for its family with the fall-back, fitted into its frame
// with the edges rounded, cyan left transparent; the window's icons.
#include "app/window/program_images.h"

#include <gtest/gtest.h>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/mstream.h>

#include <string>
#include <vector>

#include "app/st_resource.h"
#include "core/st_config_info.h"
#include "platform/resources.h"
#include "resources/program_resources.h"

namespace {

void Put(std::string& out, std::size_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A resource bundle holding one bitmap of that name.
std::string BundleWithBitmap(const std::string& name, const wxImage& image) {
  wxMemoryOutputStream bmp;
  image.SaveFile(bmp, wxBITMAP_TYPE_BMP);
  std::string data(bmp.GetLength(), '\0');
  bmp.CopyTo(data.data(), data.size());
  std::string bundle = "KRESBNDL";
  Put(bundle, 1, 4);
  Put(bundle, 2, 2);
  bundle += "#2";
  Put(bundle, name.size(), 2);
  bundle += name;
  Put(bundle, data.size(), 4);
  return bundle + data;
}

wxColour PixelAt(const wxBitmap& bitmap, int x, int y) {
  const wxImage image = bitmap.ConvertToImage();
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

}  // namespace

TEST(DevicePicture, FittedByHeightOrByWidthWithRoundedEdges) {
  struct Case {
    const char* name;
    wxSize picture;
    wxRect frame;
    double pixelAspect;
    wxRect fitted;
  };
  const Case cases[] = {
      {"tall: full height, centred across", {10, 20}, {0, 0, 100, 100}, 1.0, {25, 0, 50, 100}},
      {"wide: full width, centred down", {40, 10}, {0, 0, 100, 100}, 1.0, {0, 38, 100, 25}},
      {"edges rounded to the nearest pixel", {3, 7}, {7, 7, 41, 65}, 1.0, {14, 7, 27, 65}},
      {"the carried picture in the window's frame", {82, 130}, {10, 10, 62, 98}, 1.0, {10, 10, 62, 98}},
      {"wide pixels widen the picture", {10, 20}, {0, 0, 100, 100}, 2.0, {0, 0, 100, 100}},
      {"exactly the frame's shape", {50, 50}, {5, 5, 20, 20}, 1.0, {5, 5, 20, 20}},
      {"no picture", {0, 0}, {0, 0, 100, 100}, 1.0, {}},
      {"no frame", {10, 10}, {0, 0, 0, 0}, 1.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitPicture(c.picture, c.frame, c.pixelAspect), c.fitted);
  }
}

TEST(DevicePicture, TheFamilyPictureOrTheCommonOneOrNone) {
  InstallProgramResources();
  for (std::int32_t family : {0, 128, 129, 7}) {  // 7: a family without a picture of its own
    SCOPED_TRACE(family);
    const wxImage carried = LoadDevicePicture(family);
    ASSERT_TRUE(carried.IsOk());
    EXPECT_EQ(carried.GetSize(), wxSize(82, 130));
  }
  // The families' pictures differ; an unknown family gets the common one.
  const wxImage common128 = LoadDevicePicture(128), picture129 = LoadDevicePicture(129);
  EXPECT_NE(std::vector<unsigned char>(common128.GetData(), common128.GetData() + 82 * 130 * 3),
            std::vector<unsigned char>(picture129.GetData(), picture129.GetData() + 82 * 130 * 3));
  const wxImage unknown = LoadDevicePicture(7), zero = LoadDevicePicture(0);
  EXPECT_EQ(std::vector<unsigned char>(unknown.GetData(), unknown.GetData() + 82 * 130 * 3),
            std::vector<unsigned char>(zero.GetData(), zero.GetData() + 82 * 130 * 3));

  // A module with only the common picture: a family falls back to it; one
  // without either draws nothing.
  const std::string none = BundleWithBitmap("IDB_KIVO_SomethingElse", wxImage(2, 2));
  ASSERT_TRUE(plat::SetModuleResources(nullptr, none.data(), none.size()));
  EXPECT_FALSE(LoadDevicePicture(129).IsOk());
  wxImage common(6, 9);
  common.SetRGB(wxRect(0, 0, 6, 9), 200, 10, 10);
  const std::string bundle = BundleWithBitmap("IDB_KIVO_DeviceIcon-0", common);
  ASSERT_TRUE(plat::SetModuleResources(nullptr, bundle.data(), bundle.size()));
  const wxImage fallBack = LoadDevicePicture(129);
  EXPECT_TRUE(fallBack.IsOk());
  EXPECT_EQ(fallBack.GetSize(), wxSize(6, 9));
  InstallProgramResources();
}

TEST(DevicePicture, CyanIsTransparent) {
  // A red player on cyan, drawn into a white frame twice its height.
  wxImage picture(4, 8);
  picture.SetRGB(wxRect(0, 0, 4, 8), 0, 255, 255);
  picture.SetRGB(wxRect(1, 2, 2, 4), 255, 0, 0);
  wxBitmap canvas(60, 40, 24);
  {
    wxMemoryDC dc(canvas);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    DrawDevicePicture(dc, picture, wxRect(10, 4, 40, 32));
  }
  // Fitted: 16 x 32 at (22, 4), four pixels to one.
  EXPECT_EQ(PixelAt(canvas, 30, 20), *wxRED);
  EXPECT_EQ(PixelAt(canvas, 23, 5), *wxWHITE);   // the cyan corner lets the background through
  EXPECT_EQ(PixelAt(canvas, 12, 20), *wxWHITE);  // beside the fitted picture
  EXPECT_EQ(PixelAt(canvas, 26, 12), *wxRED);    // the red block's first pixel
  EXPECT_EQ(PixelAt(canvas, 25, 12), *wxWHITE);
}

TEST(DevicePicture, TheIconsAtTheirSizes) {
  InstallProgramResources();
  CStConfigInfo config;
  CStResource resource(&config, 0x0409);
  config.SetResourceManager(&resource);
  for (auto [id, pixels] : {std::pair{128u, 16}, std::pair{135u, 32}}) {
    SCOPED_TRACE(id);
    std::vector<std::uint8_t> bytes;
    int size = 0;
    ASSERT_EQ(resource.LoadIcon(id, bytes, size), ST_OK);
    EXPECT_EQ(size, pixels);
    const wxImage icon = LoadProgramIcon(resource, id);
    ASSERT_TRUE(icon.IsOk());
    EXPECT_EQ(icon.GetSize(), wxSize(pixels, pixels));
    EXPECT_TRUE(icon.HasMask());
  }
  std::vector<std::uint8_t> bytes;
  int size = 0;
  EXPECT_EQ(resource.LoadIcon(999, bytes, size), ST_ERR_IMAGE_LOAD);
  EXPECT_FALSE(LoadProgramIcon(resource, 999).IsOk());
}
