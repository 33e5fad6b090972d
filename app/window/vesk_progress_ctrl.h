// The main window's progress bar, painted by the program itself: a light
// grey track and over it a blue bar whose diagonal stripes move one pixel
// each time the bar is repainted (the main window repaints it every 100 ms
// while a restore runs). Range, position and step behave as the standard
// progress bar's.
#pragma once

#include <wx/bitmap.h>
#include <wx/window.h>

#include <utility>

class wxDC;

// Bitmap resources of the program (type RT_BITMAP, integer ids).
constexpr int kBitmapProgressBar = 143;    // 495 x 15, stripes of period 16
constexpr int kBitmapProgressTrack = 144;  // 505 x 15

// Loads a bitmap resource with an integer id from the program's own
// resources; an invalid bitmap when there is none or it cannot be read.
wxBitmap LoadProgramBitmap(int id);

class CVeskProgressCtrl : public wxWindow {
 public:
  // The stripe offset runs 0, 1, ... 16 and starts over.
  static constexpr int kStripeOffsets = 17;

  CVeskProgressCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize);

  // Both bitmaps were found; without them the missing part is not painted.
  bool BitmapsLoaded() const { return track_.IsOk() && bar_.IsOk(); }

  // The standard control's operations. Each returns what the standard one
  // returns: the previous range, position or step. The position stays
  // inside the range.
  std::pair<int, int> SetRange(int lower, int upper);
  int SetPos(int pos);
  int GetPos() const { return pos_; }
  std::pair<int, int> GetRange() const { return {lower_, upper_}; }
  int SetStep(int step);
  int GetStep() const { return step_; }
  // Advances by the step; past the upper bound it starts over at the lower.
  int StepIt();

  int StripeOffset() const { return stripeOffset_; }
  // Width of the bar for a client area width: w * pos / (upper - lower),
  // 0 for an empty range, never outside 0..w.
  int FilledWidth(int width) const;

  // One repaint of a client area of the given size into dc: the track from
  // the filled width on, the bar from the left edge, then the stripes move
  // by one pixel. The paint handler paints through this.
  void PaintInto(wxDC& dc, const wxSize& size);

 private:
  void OnPaint(wxPaintEvent& event);
  void OnEraseBackground(wxEraseEvent& event);

  wxBitmap track_;
  wxBitmap bar_;
  int lower_ = 0;
  int upper_ = 100;
  int pos_ = 0;
  int step_ = 10;
  int stripeOffset_ = 0;
};
