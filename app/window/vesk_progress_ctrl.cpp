// The platform's Windows types come before wxWidgets, whose headers define
// TRUE and FALSE as macros.
#include "platform/resources.h"
// (keep the order)
#include "app/window/vesk_progress_ctrl.h"
#include "app/window/program_images.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <algorithm>
#include <string>

wxBitmap LoadProgramBitmap(int id) {
  // Integer resource ids are written "#<number>", the form in which the
  // resource functions take them as strings.
  const wxImage image = LoadProgramBitmap("#" + std::to_string(id));
  return image.IsOk() ? wxBitmap(image, 24) : wxBitmap();
}

CVeskProgressCtrl::CVeskProgressCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : track_(LoadProgramBitmap(kBitmapProgressTrack)), bar_(LoadProgramBitmap(kBitmapProgressBar)) {
  // The paint handler covers the whole area itself; the toolkit must not
  // clear it first, or the bar would flicker at every stripe step.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Create(parent, id, pos, size, wxFULL_REPAINT_ON_RESIZE);
  Bind(wxEVT_PAINT, &CVeskProgressCtrl::OnPaint, this);
  Bind(wxEVT_ERASE_BACKGROUND, &CVeskProgressCtrl::OnEraseBackground, this);
}

std::pair<int, int> CVeskProgressCtrl::SetRange(int lower, int upper) {
  const std::pair<int, int> previous{lower_, upper_};
  lower_ = lower;
  upper_ = upper;
  pos_ = std::clamp(pos_, std::min(lower_, upper_), std::max(lower_, upper_));
  Refresh(false);
  return previous;
}

int CVeskProgressCtrl::SetPos(int pos) {
  const int previous = pos_;
  pos_ = std::clamp(pos, std::min(lower_, upper_), std::max(lower_, upper_));
  Refresh(false);
  return previous;
}

int CVeskProgressCtrl::SetStep(int step) {
  const int previous = step_;
  step_ = step;
  return previous;
}

int CVeskProgressCtrl::StepIt() {
  const int previous = pos_;
  const int low = std::min(lower_, upper_), high = std::max(lower_, upper_);
  const long long next = static_cast<long long>(pos_) + step_;
  if (next > high) {
    pos_ = low;
  } else if (next < low) {
    pos_ = high;
  } else {
    pos_ = static_cast<int>(next);
  }
  Refresh(false);
  return previous;
}

int CVeskProgressCtrl::FilledWidth(int width) const {
  const long long span = static_cast<long long>(upper_) - lower_;
  if (span == 0 || width <= 0) return 0;
  // A range given upside down, or a lower bound above zero, would put the
  // bar's end outside the control: it is kept to the control's width.
  const long long filled = static_cast<long long>(width) * pos_ / span;
  return static_cast<int>(std::clamp<long long>(filled, 0, width));
}

void CVeskProgressCtrl::PaintInto(wxDC& dc, const wxSize& size) {
  const int w = size.GetWidth(), h = size.GetHeight();
  const int filled = FilledWidth(w);
  // Plain pixel copies through a memory DC compatible with the target; a
  // bitmap that cannot be selected into it is not painted. Copies stop at
  // the bitmaps' edges: the area beyond them is not covered.
  wxMemoryDC source(&dc);
  auto copy = [&](const wxBitmap& bitmap, int x, int width, int sourceX) {
    if (!bitmap.IsOk()) return;
    width = std::min(width, bitmap.GetWidth() - sourceX);
    const int height = std::min(h, bitmap.GetHeight());
    if (width <= 0 || height <= 0) return;
    source.SelectObjectAsSource(bitmap);
    if (source.IsOk()) dc.Blit(x, 0, width, height, &source, sourceX, 0, wxCOPY);
    source.SelectObject(wxNullBitmap);
  };
  copy(track_, filled, w, 0);
  copy(bar_, 0, filled, stripeOffset_);
  stripeOffset_ = (stripeOffset_ + 1) % kStripeOffsets;
}

void CVeskProgressCtrl::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  PaintInto(dc, GetClientSize());
}

void CVeskProgressCtrl::OnEraseBackground(wxEraseEvent&) {
  // Answered without painting: the paint handler covers the area.
}
