/*
 * Checks that wide strings survive conversion to wxString and back, and that a frame shows and
 * keeps its title.
 */
#include <gtest/gtest.h>
#include <wx/frame.h>

#include "app/window/wx_text.h"

namespace {

TEST(WindowText, WideTextsRoundTripThroughWx) {
  const std::wstring texts[] = {L"", L"Restore", L"Wiederherstellen", L"Восстановить", L"復元", L"복원"};
  for (const std::wstring& text : texts) EXPECT_EQ(FromWx(ToWx(text)), text);
}

TEST(WindowText, AWindowOpensOnTheVirtualDisplay) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, ToWx(L"Kivo"));
  frame->Show();
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(FromWx(frame->GetTitle()), L"Kivo");
  // wxWidgets frees a frame through Destroy, not delete.
  frame->Destroy();
}

}  // namespace
