/*
 * Turns the program's bitmap and icon resources into wxImage objects and draws the player's
 * picture scaled into a frame. Both loaders pass their bytes to ImageFromBytes, and failure
 * travels as an invalid image rather than an error, so callers test IsOk. DrawDevicePicture takes
 * its target rectangle from FitPicture and treats cyan as transparent.
 */
#include "app/window/program_images.h"

#include <wx/bitmap.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cmath>
#include <vector>

#include "app/st_resource.h"
#include "platform/resources.h"

namespace {
wxImage ImageFromBytes(const void* data, std::size_t size) {
  wxImage image;
  if (data == nullptr || size == 0) return image;
  // The stream reads the caller's bytes in place; the decoded image has its own pixels and
  // outlives them.
  wxMemoryInputStream in(data, size);
  wxLogNull quiet;  // a damaged picture is a missing one, not a box
  image.LoadFile(in, wxBITMAP_TYPE_BMP);
  return image;
}
}  // namespace

wxImage LoadProgramBitmap(const std::string& name) {
  // Resource types are written "#<number>" when they are integers, the form
  // in which the resource functions take them as strings: RT_BITMAP is 2.
  plat::HRSRC found = plat::FindResourceA(nullptr, name.c_str(), "#2");
  if (found == nullptr) return wxImage();
  plat::HGLOBAL loaded = plat::LoadResource(nullptr, found);
  return ImageFromBytes(plat::LockResource(loaded), plat::SizeofResource(nullptr, found));
}

wxImage LoadProgramIcon(CStResource& resource, std::uint32_t id) {
  std::vector<std::uint8_t> bytes;
  int pixels = 0;
  if (resource.LoadIcon(id, bytes, pixels) != ST_OK) return wxImage();
  wxImage image = ImageFromBytes(bytes.data(), bytes.size());
  if (image.IsOk() && (image.GetWidth() != pixels || image.GetHeight() != pixels))
    image.Rescale(pixels, pixels, wxIMAGE_QUALITY_NORMAL);
  // The mask matches exact cyan only. Normal quality scaling picks existing pixels without
  // blending, so the background keeps that colour.
  if (image.IsOk()) image.SetMaskColour(0, 255, 255);
  return image;
}

wxImage LoadDevicePicture(std::int32_t family) {
  wxImage picture = LoadProgramBitmap("IDB_KIVO_DeviceIcon-" + std::to_string(family));
  if (!picture.IsOk()) picture = LoadProgramBitmap("IDB_KIVO_DeviceIcon-0");
  return picture;
}

wxRect FitPicture(const wxSize& picture, const wxRect& frame, double pixelAspect) {
  if (picture.x <= 0 || picture.y <= 0 || frame.width <= 0 || frame.height <= 0 || pixelAspect <= 0) return wxRect();
  const double width = picture.x * pixelAspect, height = picture.y;
  double left = frame.x, top = frame.y, right = frame.x + frame.width, bottom = frame.y + frame.height;
  // The width the picture would have at full frame height. A 100 by 200 picture in a 300 by 100
  // frame gives 50, so it spans 125 to 175; a 200 by 100 one in a 100 by 100 frame gives 200, too
  // wide, and becomes 100 by 50 with its top at 25.
  const double byHeight = width * frame.height / height;
  if (byHeight <= frame.width) {
    left = frame.x + (frame.width - byHeight) / 2.0;
    right = left + byHeight;
  } else {
    const double byWidth = height * frame.width / width;
    top = frame.y + (frame.height - byWidth) / 2.0;
    bottom = top + byWidth;
  }
  const auto round = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
  const int x = round(left), y = round(top);
  // The size is the difference of the rounded edges, so it can be 0 for a very thin picture.
  return wxRect(x, y, round(right) - x, round(bottom) - y);
}

void DrawDevicePicture(wxDC& dc, const wxImage& picture, const wxRect& frame) {
  if (!picture.IsOk()) return;
  // Square pixels on this display: the correction is 1.
  const wxRect fitted = FitPicture(picture.GetSize(), frame);
  // Also stops a picture whose fitted side rounded to 0, which Scale could not produce.
  if (fitted.IsEmpty()) return;
  wxImage scaled = picture.Scale(fitted.width, fitted.height, wxIMAGE_QUALITY_NORMAL);
  scaled.SetMaskColour(0, 255, 255);
  dc.DrawBitmap(wxBitmap(scaled), fitted.x, fitted.y, true);
}
