// The message box's layout apart from any window: its texts cut into lines
// and measured with a measure the caller gives (the dialog's font on the
// screen, or a fixed one in tests), and the rectangle of every control in
// pixels. The dialog places its controls with exactly this result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/st_array.h"

// The kinds of message box beyond the program's own three (error 0,
// information 2, warning 3): an error without caption, which the standard box
// shows without icon, and a question answered Yes or No.
inline constexpr int kMessageBoxPlainError = 1;
inline constexpr int kMessageBoxQuestion = 4;

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  bool operator==(const PixelRect&) const = default;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The extent of characters that hold neither tabs nor line breaks, in the
  // dialog's font. An empty text may measure 0 high.
  virtual PixelSize Extent(const std::wstring& characters) const = 0;
  // What one tab adds to a line's width at the default tab stops.
  virtual int TabWidth() const = 0;
};

// One line of a text: its characters without tabs (the line feed kept), and
// where each tab stood before the tabs were taken out.
class CStLine {
 public:
  explicit CStLine(const std::wstring& line);
  CStLine(const CStLine&) = delete;
  CStLine& operator=(const CStLine&) = delete;

  const std::wstring& Characters() const { return characters_; }
  // The characters without the line break at their end.
  std::wstring Visible() const;
  std::uint32_t TabCount() const { return tabs_ ? tabs_->GetCount() : 0; }
  // Null when the line had no tab.
  const CStIntArray* TabPositions() const { return tabs_.get(); }

 private:
  std::wstring characters_;
  std::unique_ptr<CStIntArray> tabs_;
};

// The lines of a text in order; owns them.
class CStLinePtrArray : public CStOwningPtrArray<CStLine> {
 public:
  explicit CStLinePtrArray(std::uint32_t count) : CStOwningPtrArray<CStLine>(count, "CStArray") {}
};

// A text split into lines and measured. Each line is as wide as its
// characters plus its tabs; a line wider than three fifths of the screen is
// counted as as many rows of the width left beside the icon as it needs.
class TextBlock {
 public:
  TextBlock(const std::wstring& text, const TextMeasurer& measurer, int screenWidth, int screenHeight, int iconWidth);

  // Cut after every line feed and after the last character; each piece
  // keeps its line feed. An empty text is one empty line.
  static std::vector<std::wstring> SplitLines(const std::wstring& text);
  // The widest a line is counted before it wraps.
  static int WidthLimit(int screenWidth) { return screenWidth / 5 * 3; }

  const CStLinePtrArray& Lines() const { return lines_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int ScreenWidth() const { return screenWidth_; }
  int ScreenHeight() const { return screenHeight_; }

 private:
  PixelSize MeasureLine(const CStLine& line, const TextMeasurer& measurer) const;

  CStLinePtrArray lines_;
  int width_ = 0;
  int height_ = 0;
  int screenWidth_;
  int screenHeight_;
  int iconWidth_;
};

struct MessageBoxLayoutInput {
  int kind = 0;
  std::wstring text;
  std::wstring details;
  int screenWidth = 0;
  int screenHeight = 0;
  PixelSize icon;    // the icon control's size
  PixelSize button;  // the OK button's size; every button has it
};

struct MessageBoxLayout {
  PixelRect icon, text, details, separator;
  PixelRect ok, yes, no, detailsButton;  // the two details buttons share one place
  bool okShown = false;
  bool yesNoShown = false;
  bool detailsButtonShown = false;
  int buttonCount = 0;    // the details button counted once
  int textRowHeight = 0;  // the height of "W": one row of text
  PixelSize folded;       // client size with the details closed
  PixelSize unfolded;     // and open: only the height differs
};

MessageBoxLayout LayOutMessageBox(const MessageBoxLayoutInput& input, const TextMeasurer& measurer);
