// The start-up shared by the front-ends: its refusals, each shown in the
// box the front-end draws, and the error texts by code.
#include "app/st_updater_app.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/st_resource.h"
#include "platform/sim/simulated_machine.h"
#include "support/temp_dir.h"

namespace {

class RecordingFrontEnd : public AppFrontEnd {
 public:
  struct Box {
    int kind;
    std::wstring text, details;
  };
  void ShowMessageBox(int kind, const std::wstring& text, const std::wstring& details) override {
    boxes.push_back({kind, text, details});
  }
  std::vector<Box> boxes;
};

std::wstring Text(CStUpdaterApp& app, std::uint32_t id) {
  std::wstring text;
  app.Resource()->LoadText(id, text, true);
  return text;
}

std::wstring Message(CStUpdaterApp& app, StStatus code) {
  std::wstring text;
  app.Resource()->StatusText(code, text, true);
  return text;
}

}  // namespace

TEST(StartUp, RefusalsAreShownAndEndTheProgram) {
  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed(machine);

  {
    machine.SetAdministrator(false);
    RecordingFrontEnd front;
    CStUpdaterApp app(front);
    EXPECT_FALSE(app.Start(L"kivo"));
    ASSERT_EQ(front.boxes.size(), 1u);
    EXPECT_EQ(front.boxes[0].kind, 0);
    EXPECT_EQ(front.boxes[0].text, Message(app, ST_ERR_NOT_ADMIN));
    machine.SetAdministrator(true);
  }
  {
    TempDir empty;
    RecordingFrontEnd front;
    CStUpdaterApp app(front);
    EXPECT_FALSE(app.Start(L"kivo", empty.Path().string()));
    ASSERT_EQ(front.boxes.size(), 1u);
    EXPECT_NE(front.boxes[0].text.find(L"res.dll"), std::wstring::npos);  // names the library it missed
  }
  {
    RecordingFrontEnd front;
    CStUpdaterApp app(front);
    EXPECT_FALSE(app.Start(L"kivo -help"));
    ASSERT_EQ(front.boxes.size(), 1u);
    EXPECT_EQ(front.boxes[0].kind, 2);
    EXPECT_NE(front.boxes[0].text.find(L"-fat16"), std::wstring::npos);
  }
  {
    RecordingFrontEnd first, second;
    CStUpdaterApp running(first);
    ASSERT_TRUE(running.Start(L"kivo"));
    CStUpdaterApp another(second);
    EXPECT_FALSE(another.Start(L"kivo"));
    ASSERT_EQ(second.boxes.size(), 1u);
    EXPECT_EQ(second.boxes[0].text, Message(another, ST_ERR_ALREADY_RUNNING));
    EXPECT_TRUE(first.boxes.empty());
  }
}

TEST(StartUp, ErrorTextsByCode) {
  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed(machine);
  RecordingFrontEnd front;
  CStUpdaterApp app(front);
  ASSERT_TRUE(app.Start(L"kivo"));
  std::wstring text, details;

  app.GetErrorText(ST_ERR_SCSI_COMMAND, text, details, false);
  EXPECT_EQ(text, Message(app, ST_ERR_SCSI_COMMAND));
  EXPECT_EQ(details.rfind(Text(app, 208), 0), 0u);
  app.GetErrorText(-25, text, details, false);
  EXPECT_EQ(text, Text(app, 209));
  EXPECT_TRUE(details.empty());
  app.GetErrorText(-64, text, details, false);
  EXPECT_EQ(text, Text(app, 630));
  app.GetErrorText(-100, text, details, false);  // outside the message table
  EXPECT_EQ(text, Text(app, 159));
  app.GetErrorText(ST_ERR_VOLUME_DISMOUNT, text, details, false);
  EXPECT_EQ(text, Message(app, ST_ERR_VOLUME_DISMOUNT));
  EXPECT_TRUE(details.empty());

  // The blank-media notice is an information box, and none with the option.
  front.boxes.clear();
  app.ReportError(ST_ERR_MEDIA_TABLE);
  ASSERT_EQ(front.boxes.size(), 1u);
  EXPECT_EQ(front.boxes[0].kind, 2);
  app.ReportError(ST_ERR_DEVICE_LOST);
  EXPECT_EQ(front.boxes.back().kind, 3);
  app.ReportError(ST_OK);
  EXPECT_EQ(front.boxes.size(), 2u);
}
