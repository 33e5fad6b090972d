/*
 * Computes where each control of the message box goes, in pixels, from its texts, the screen size
 * and the icon and button sizes. LayOutMessageBox builds one TextBlock for the text and one for
 * the details; each splits its string into CStLine objects and measures them through the caller's
 * TextMeasurer. The resulting block sizes then fix the rows from top to bottom: icon and text,
 * buttons, separator, details. No window is touched, and the block sizes are clamped before they
 * enter the int sums.
 */
#include "app/window/message_box_layout.h"

#include <algorithm>
#include <cstdint>

namespace {

// Sizes are counted in 64 bits and held below this, so that no text, however
// long, can overflow the sums that place the controls.
constexpr std::int64_t kLargestExtent = 1 << 24;

// Negative values become 0 and large ones stop at 16777216, so adding a few such extents and
// margins stays far below the int limit.
int Clamp(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 0, kLargestExtent)); }

}  // namespace

CStLine::CStLine(const std::wstring& line) {
  characters_.reserve(line.size());
  std::vector<std::int32_t> positions;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == L'\t') {
      // The index counts the tabs before it too: "a\tb\tc" gives the characters "abc" and the
      // positions 1 and 3.
      positions.push_back(static_cast<std::int32_t>(std::min<std::size_t>(i, INT32_MAX)));
    } else {
      characters_.push_back(line[i]);
    }
  }
  if (positions.empty()) return;
  tabs_ = std::make_unique<CStIntArray>(static_cast<std::uint32_t>(positions.size()), "CStArray");
  for (std::uint32_t i = 0; i < tabs_->GetCount(); ++i) tabs_->SetAt(i, positions[i]);
}

std::wstring CStLine::Visible() const {
  std::wstring visible = characters_;
  // The feed goes first, so that the carriage return of a "\r\n" pair is then the last character
  // and goes as well.
  if (!visible.empty() && visible.back() == L'\n') visible.pop_back();
  if (!visible.empty() && visible.back() == L'\r') visible.pop_back();
  return visible;
}

std::vector<std::wstring> TextBlock::SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  // A feed at the very end starts no further line: "a\n" gives one piece, "a\nb" gives two.
  while (start < text.size()) {
    const std::size_t feed = text.find(L'\n', start);
    const std::size_t end = feed == std::wstring::npos ? text.size() : feed + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

TextBlock::TextBlock(const std::wstring& text, const TextMeasurer& measurer, int screenWidth, int screenHeight,
                     int iconWidth)
    : lines_(0), screenWidth_(screenWidth), screenHeight_(screenHeight), iconWidth_(iconWidth) {
  const std::vector<std::wstring> pieces = SplitLines(text);
  // A text too long to hold as lines measures as nothing rather than in part.
  if (lines_.Reallocate(static_cast<std::uint32_t>(std::min<std::size_t>(pieces.size(), UINT32_MAX))) != ST_OK) return;
  std::int64_t width = 0;
  std::int64_t height = 0;
  for (std::uint32_t i = 0; i < lines_.GetCount(); ++i) {
    auto* line = new CStLine(pieces[i]);
    // The array owns the line from here on and deletes it.
    lines_.SetAt(i, line);
    const PixelSize size = MeasureLine(*line, measurer);
    width = std::max<std::int64_t>(width, size.width);
    height += size.height;
  }
  width_ = Clamp(width);
  height_ = Clamp(height);
}

PixelSize TextBlock::MeasureLine(const CStLine& line, const TextMeasurer& measurer) const {
  const std::wstring visible = line.Visible();
  PixelSize extent = measurer.Extent(visible);
  // An empty line still takes one row of the text.
  if (visible.empty()) extent.height = std::max(extent.height, measurer.Extent(L"W").height);
  std::int64_t cx = std::int64_t{extent.width} + std::int64_t{line.TabCount()} * measurer.TabWidth();
  std::int64_t cy = extent.height;
  const int limit = WidthLimit(screenWidth_);
  if (cx > limit) {
    // On a screen too narrow for the icon and the margins every line still
    // gets one pixel, so the division below always has a divisor.
    const std::int64_t available = std::max<std::int64_t>(std::int64_t{limit} - iconWidth_ - 45, 1);
    const std::int64_t rows = (cx + available - 1) / available;
    cx = available;
    cy *= rows;
  }
  return {Clamp(cx), Clamp(cy)};
}

MessageBoxLayout LayOutMessageBox(const MessageBoxLayoutInput& input, const TextMeasurer& measurer) {
  MessageBoxLayout layout;
  const TextBlock text(input.text, measurer, input.screenWidth, input.screenHeight, input.icon.width);
  const TextBlock details(input.details, measurer, input.screenWidth, input.screenHeight, 0);
  const int bw = input.button.width;
  const int bh = input.button.height;
  layout.textRowHeight = measurer.Extent(L"W").height;

  layout.icon = {15, 15, input.icon.width, input.icon.height};
  layout.text = {layout.icon.Right() + 15, 15, text.Width(), text.Height()};
  // A single row is centred on the icon instead of aligned with its top: icon height 32 and row
  // height 16 give y = 16 - 8 + 15 = 23.
  if (text.Height() == layout.textRowHeight) layout.text.y = layout.icon.height / 2 - text.Height() / 2 + 15;
  const int below = std::max(layout.text.Bottom(), layout.icon.Bottom());
  layout.details = {15, below + bh + 46, details.Width(), details.Height()};
  layout.separator = {0, below + bh + 30, std::max(layout.text.Right(), layout.details.Right()) + 15, 1};

  const bool question = input.kind == kMessageBoxQuestion;
  layout.okShown = !question;
  layout.yesNoShown = question;
  layout.detailsButtonShown = !input.details.empty();
  layout.buttonCount = (question ? 2 : 1) + (layout.detailsButtonShown ? 1 : 0);

  // Each button is counted with a gap of 4, including one after the last, which the + 4 below
  // takes back when centring. Two buttons 75 wide give row = 158 and a least width of 184, so x =
  // 15 and 15 pixels remain on the right.
  const int row = layout.buttonCount * (bw + 4);
  const int width = std::max({row + 26, layout.text.Right() + 15, layout.details.Right() + 15});
  int x = (width - row + 4) / 2;
  const int y = below + 15;
  // Each call takes the next place from left to right, so the order of the calls is the order of
  // the buttons.
  auto next = [&] {
    const PixelRect place{x, y, bw, bh};
    x += bw + 4;
    return place;
  };
  if (question) {
    layout.yes = next();
    layout.no = next();
  } else {
    layout.ok = next();
  }
  // A hidden details button keeps the place after the others.
  layout.detailsButton = next();

  layout.folded = {width, layout.separator.Bottom()};
  layout.unfolded = {width, layout.details.Bottom() + 15};
  return layout;
}
