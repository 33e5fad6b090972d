// The message boxes of the window front-end: owned by the main window once
// it exists, without an owner before; and the second start's request that
// brings the first window forward.
#pragma once

#include "app/st_updater_app.h"

// The usage text with every line longer than kUsageColumns broken before an
// option's "[" (the next line indented), so that the box never has to wrap
// one and no option is split over two lines. A wide character (CJK) counts
// as two columns.
inline constexpr int kUsageColumns = 60;
std::wstring UsageLines(const std::wstring& text);

class WindowFrontEnd : public AppFrontEnd {
 public:
  void ShowMessageBox(int kind, const std::wstring& text, const std::wstring& details) override;
  bool BringOtherInstanceToFront() override;
  // The usage box names the program as the user starts it.
  std::wstring ProgramName() const override { return L"StUpdaterApp"; }
  // The usage box, its long lines broken between options (UsageLines).
  void ShowUsage(const std::wstring& text) override;

  AppFrontEnd* window = nullptr;      // the main window's boxes
  CStUpdaterApp* app = nullptr;       // the caption's text, once it has its resources
};
