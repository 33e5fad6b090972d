// The message boxes of the window front-end: owned by the main window once
// it exists, without an owner before; and the second start's request that
// brings the first window forward.
#pragma once

#include "app/st_updater_app.h"

class WindowFrontEnd : public AppFrontEnd {
 public:
  void ShowMessageBox(int kind, const std::wstring& text, const std::wstring& details) override;
  bool BringOtherInstanceToFront() override;
  // The usage box names the program as the user starts it.
  std::wstring ProgramName() const override { return L"StUpdaterApp"; }

  AppFrontEnd* window = nullptr;      // the main window's boxes
  CStUpdaterApp* app = nullptr;       // the caption's text, once it has its resources
};
