// The platform's Windows types come before wxWidgets, whose headers define
// TRUE and FALSE as macros.
#include "platform/resources.h"
// (keep the order)
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/window/vesk_progress_ctrl.h"
#include "resources/program_resources.h"

namespace {

// A colour no bitmap uses: any pixel of it left after a repaint is a gap.
const wxColour kUnpainted(255, 0, 255);
constexpr int kBitmapHeight = 15;
constexpr int kStripePeriod = 16;

struct Pixel {
  unsigned char r, g, b;
  bool operator==(const Pixel&) const = default;
};

Pixel At(const wxImage& image, int x, int y) { return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)}; }

std::string Describe(const Pixel& p) {
  return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

class VeskProgress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallProgramResources(); }

  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "progress");
    // A frame stretches its only child over its area: the controls sit on
    // a panel, at the sizes the tests give them.
    panel_ = new wxPanel(frame_);
    track_ = LoadProgramBitmap(kBitmapProgressTrack).ConvertToImage();
    bar_ = LoadProgramBitmap(kBitmapProgressBar).ConvertToImage();
    ASSERT_TRUE(track_.IsOk());
    ASSERT_TRUE(bar_.IsOk());
  }
  void TearDown() override { frame_->Destroy(); }

  CVeskProgressCtrl* MakeControl(const wxSize& size) {
    auto* control = new CVeskProgressCtrl(panel_, wxID_ANY, wxPoint(0, 0), size);
    EXPECT_TRUE(control->BitmapsLoaded());
    return control;
  }

  // One repaint through the control's own painting, into a memory bitmap
  // first filled with the gap colour.
  static wxImage Paint(CVeskProgressCtrl& control, const wxSize& size) {
    wxBitmap target(size, 24);
    wxMemoryDC dc(target);
    dc.SetBackground(wxBrush(kUnpainted));
    dc.Clear();
    control.PaintInto(dc, size);
    dc.SelectObject(wxNullBitmap);
    return target.ConvertToImage();
  }

  // Every pixel left of filled is the bar's at the stripe offset, every
  // pixel from filled on is the track's from its left edge.
  void ExpectPainted(const wxImage& image, int filled, int offset, const std::string& what) {
    const int rows = std::min(image.GetHeight(), kBitmapHeight);
    int wrong = 0;
    for (int x = 0; x < image.GetWidth() && wrong < 5; ++x) {
      for (int y = 0; y < rows && wrong < 5; ++y) {
        const Pixel expected = x < filled ? At(bar_, x + offset, y) : At(track_, x - filled, y);
        const Pixel seen = At(image, x, y);
        if (!(seen == expected)) {
          ++wrong;
          ADD_FAILURE() << what << ": pixel (" << x << "," << y << ") is " << Describe(seen) << ", expected "
                        << (x < filled ? "bar " : "track ") << Describe(expected) << " (filled " << filled
                        << ", stripe offset " << offset << ")";
        }
      }
    }
  }

  wxFrame* frame_ = nullptr;
  wxPanel* panel_ = nullptr;
  wxImage track_;
  wxImage bar_;
};

// The raw resource: a 24-bit bitmap of the given size.
void ExpectBitmapResource(int id, int width) {
  const std::string name = "#" + std::to_string(id);
  plat::HRSRC found = plat::FindResourceA(nullptr, name.c_str(), "#2");
  ASSERT_NE(found, nullptr) << name;
  const auto* bytes = static_cast<const std::uint8_t*>(plat::LockResource(plat::LoadResource(nullptr, found)));
  ASSERT_GE(plat::SizeofResource(nullptr, found), 54u);
  auto le32 = [&](int at) {
    return static_cast<std::int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
  };
  EXPECT_EQ(std::memcmp(bytes, "BM", 2), 0);
  EXPECT_EQ(le32(18), width) << name;
  EXPECT_EQ(le32(22), kBitmapHeight) << name;
  EXPECT_EQ(bytes[28] | (bytes[29] << 8), 24) << name;
}

TEST_F(VeskProgress, BitmapsHaveTheirSizesAndEndInAGreyRow) {
  ExpectBitmapResource(kBitmapProgressBar, 495);
  ExpectBitmapResource(kBitmapProgressTrack, 505);
  EXPECT_EQ(bar_.GetSize(), wxSize(495, kBitmapHeight));
  EXPECT_EQ(track_.GetSize(), wxSize(505, kBitmapHeight));
  for (const wxImage* image : {&bar_, &track_}) {
    for (int x = 0; x < image->GetWidth(); ++x) {
      ASSERT_EQ(At(*image, x, kBitmapHeight - 1), (Pixel{102, 102, 102})) << "column " << x;
    }
    // Shaded from top to bottom: the rows above the grey one differ.
    EXPECT_FALSE(At(*image, 0, 0) == At(*image, 0, kBitmapHeight / 2));
  }
}

TEST_F(VeskProgress, BarStripesRepeatEvery16Pixels) {
  auto columnsEqual = [&](int a, int b) {
    for (int y = 0; y < kBitmapHeight; ++y) {
      if (!(At(bar_, a, y) == At(bar_, b, y))) return false;
    }
    return true;
  };
  for (int x = 0; x + kStripePeriod < bar_.GetWidth(); ++x) {
    ASSERT_TRUE(columnsEqual(x, x + kStripePeriod)) << "column " << x;
  }
  // And no shorter period: the stripes do move when the source shifts.
  for (int period = 1; period < kStripePeriod; ++period) {
    bool repeats = true;
    for (int x = 0; x + period < bar_.GetWidth() && repeats; ++x) repeats = columnsEqual(x, x + period);
    EXPECT_FALSE(repeats) << "period " << period;
  }
  // The track has no stripes.
  for (int x = 1; x < track_.GetWidth(); ++x) ASSERT_TRUE(At(track_, x, 3) == At(track_, 0, 3)) << x;
}

TEST_F(VeskProgress, BehavesAsTheStandardProgressBar) {
  CVeskProgressCtrl& control = *MakeControl(wxSize(200, 15));
  EXPECT_EQ(control.GetRange(), std::make_pair(0, 100));
  EXPECT_EQ(control.GetPos(), 0);
  EXPECT_EQ(control.SetRange(0, 20), std::make_pair(0, 100));
  EXPECT_EQ(control.GetRange(), std::make_pair(0, 20));
  EXPECT_EQ(control.SetPos(5), 0);
  EXPECT_EQ(control.GetPos(), 5);
  EXPECT_EQ(control.SetStep(1), 10);
  EXPECT_EQ(control.StepIt(), 5);
  EXPECT_EQ(control.GetPos(), 6);
  // Positions stay inside the range.
  control.SetPos(50);
  EXPECT_EQ(control.GetPos(), 20);
  control.SetPos(-3);
  EXPECT_EQ(control.GetPos(), 0);
  control.SetPos(20);
  control.SetRange(0, 10);
  EXPECT_EQ(control.GetPos(), 10);
  // Stepping past the end starts over from the beginning.
  control.SetStep(4);
  control.SetPos(8);
  EXPECT_EQ(control.StepIt(), 8);
  EXPECT_EQ(control.GetPos(), 0);
}

TEST_F(VeskProgress, FilledWidthIsTheShareOfTheRange) {
  struct Case {
    int lower, upper, pos, width, filled;
  };
  const Case cases[] = {
      {0, 100, 0, 300, 0},                         // nothing done: whole track
      {0, 100, 100, 300, 300},                     // done: bar over the whole width
      {0, 20, 5, 300, 75},                         // a quarter
      {0, 20, 5, 301, 75},                         // rounded down
      {0, 3, 1, 100, 33},                          //
      {0, 0, 0, 300, 0},                           // empty range: only track
      {7, 7, 7, 300, 0},                           //
      {0, 65535, 65535, 276, 276},                 // the restore's largest range
      {0, INT_MAX, INT_MAX / 2, 1000, 499},        // no overflow of width * pos
      {0, 10, 5, 0, 0},                            // no area
      {10, 20, 20, 100, 100},                      // a lower bound above 0: kept to the width
      {20, 10, 15, 100, 0},                        // a range upside down: no bar
  };
  for (const Case& c : cases) {
    CVeskProgressCtrl& control = *MakeControl(wxSize(std::max(c.width, 1), 15));
    control.SetRange(c.lower, c.upper);
    control.SetPos(c.pos);
    EXPECT_EQ(control.FilledWidth(c.width), c.filled)
        << c.lower << ".." << c.upper << " at " << c.pos << ", width " << c.width;
  }
}

TEST_F(VeskProgress, PaintsBarAndTrackWithoutAGap) {
  struct Case {
    int lower, upper, pos, width, filled;
    const char* what;
  };
  const Case cases[] = {
      {0, 100, 0, 300, 0, "position 0"},
      {0, 100, 100, 300, 300, "position at the upper bound"},
      {0, 20, 5, 300, 75, "a quarter"},
      {0, 20, 5, 277, 69, "a quarter of an odd width"},
      {0, 7, 3, 250, 107, "another range"},
      {10, 20, 20, 300, 300, "a lower bound above 0, at the upper bound"},
      {0, 0, 0, 300, 0, "empty range"},
  };
  for (const Case& c : cases) {
    const wxSize size(c.width, kBitmapHeight);
    CVeskProgressCtrl& control = *MakeControl(size);
    control.SetRange(c.lower, c.upper);
    control.SetPos(c.pos);
    ASSERT_EQ(control.StripeOffset(), 0);
    ExpectPainted(Paint(control, size), c.filled, 0, c.what);
  }
}

TEST_F(VeskProgress, StripesMoveOnePixelPerRepaintAndComeBackAfter17) {
  const wxSize size(300, kBitmapHeight);
  CVeskProgressCtrl& control = *MakeControl(size);
  control.SetRange(0, 100);
  control.SetPos(60);
  const wxImage first = Paint(control, size);
  ExpectPainted(first, 180, 0, "repaint 0");
  for (int repaint = 1; repaint < CVeskProgressCtrl::kStripeOffsets; ++repaint) {
    EXPECT_EQ(control.StripeOffset(), repaint);
    const wxImage image = Paint(control, size);
    ExpectPainted(image, 180, repaint, "repaint " + std::to_string(repaint));
    // Offsets 0 and 16 show the same stripes: the pattern's period.
    if (repaint % kStripePeriod != 0) {
      EXPECT_NE(std::memcmp(image.GetData(), first.GetData(), 180 * 3), 0) << repaint;
    }
  }
  EXPECT_EQ(control.StripeOffset(), 0);
  const wxImage again = Paint(control, size);
  EXPECT_EQ(std::memcmp(again.GetData(), first.GetData(), static_cast<std::size_t>(300 * kBitmapHeight * 3)), 0);
}

TEST_F(VeskProgress, EraseIsAnsweredWithoutPainting) {
  const wxSize size(120, kBitmapHeight);
  CVeskProgressCtrl& control = *MakeControl(size);
  EXPECT_EQ(control.GetBackgroundStyle(), wxBG_STYLE_PAINT);
  wxBitmap target(size, 24);
  {
    wxMemoryDC dc(target);
    dc.SetBackground(wxBrush(kUnpainted));
    dc.Clear();
    wxEraseEvent erase(control.GetId(), &dc);
    erase.SetEventObject(&control);
    EXPECT_TRUE(control.GetEventHandler()->ProcessEvent(erase));
  }
  const wxImage image = target.ConvertToImage();
  for (int x = 0; x < size.GetWidth(); ++x) {
    for (int y = 0; y < size.GetHeight(); ++y) {
      ASSERT_EQ(At(image, x, y), (Pixel{255, 0, 255})) << "erase painted (" << x << "," << y << ")";
    }
  }
  EXPECT_EQ(control.StripeOffset(), 0) << "an erase is not a repaint";
}

TEST_F(VeskProgress, ShownControlPaintsItsPixelsOnTheDisplay) {
  const wxSize size(276, kBitmapHeight);
  CVeskProgressCtrl& control = *MakeControl(size);
  control.SetRange(0, 20);
  control.SetPos(5);
  frame_->SetClientSize(320, 60);
  frame_->Show();
  // Repaint until the display has shown at least two repaints of ours
  // (the first may come before the window is mapped); bounded by a count
  // of event-loop passes, never by the clock.
  const int before = control.StripeOffset();
  for (int pass = 0; pass < 500 && (control.StripeOffset() - before + 17) % 17 < 2; ++pass) {
    control.Refresh(false);
    control.Update();
    wxTheApp->Yield(true);
  }
  control.Update();
  ASSERT_GE((control.StripeOffset() - before + 17) % 17, 2) << "the control was never repainted";
  const int offset = (control.StripeOffset() + CVeskProgressCtrl::kStripeOffsets - 1) % CVeskProgressCtrl::kStripeOffsets;

  wxBitmap captured(size, 24);
  {
    wxMemoryDC target(captured);
    target.SetBackground(wxBrush(kUnpainted));
    target.Clear();
    wxClientDC screen(&control);
    ASSERT_TRUE(target.Blit(0, 0, size.GetWidth(), size.GetHeight(), &screen, 0, 0, wxCOPY));
  }
  ExpectPainted(captured.ConvertToImage(), 69, offset, "on the display");
}

}  // namespace
