// The pictures the program carries (the player's picture for each family,
// the window's icons), made into images for the window, and the player's
// picture fitted into a frame.
#pragma once

// Before the toolkit, whose TRUE and FALSE macros would hide the
// platform's constants of those names.
#include "platform/win_types.h"

#include <wx/dc.h>
#include <wx/image.h>

#include <cstdint>
#include <string>

class CStResource;

// A bitmap resource of the program by name; an invalid image when missing.
wxImage LoadProgramBitmap(const std::string& name);
// An icon through the resource manager; an invalid image when missing.
wxImage LoadProgramIcon(CStResource& resource, std::uint32_t id);
// The family's picture, else the family 0 picture, else an invalid image.
wxImage LoadDevicePicture(std::int32_t family);

// The picture fitted into the frame keeping its proportions: the full
// height, centred across; the full width, centred down, when it would be too
// wide. Each edge rounded to the nearest pixel. pixelAspect: the display's
// pixel height over its width, applied to the picture's width.
wxRect FitPicture(const wxSize& picture, const wxRect& frame, double pixelAspect = 1.0);
// Draws the picture fitted into the frame, cyan being transparent.
void DrawDevicePicture(wxDC& dc, const wxImage& picture, const wxRect& frame);
