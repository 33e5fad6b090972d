// The start-up shared by the front-ends: its refusals, each shown in the
// box the front-end draws, and the error texts by code.
#include "app/st_updater_app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/st_cmd_line_processor.h"
#include "app/st_resource.h"
#include "core/st_error.h"
#include "platform/sim/simulated_machine.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "resources/program_resources.h"
#include "updater/st_updater.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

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
  InstallProgramResources();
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

// The player maker's service is asked to stop under both of its names, once
// the instance is known to be the only one and before anything is unpacked;
// whatever the stops answer, the start goes on.
TEST(StartUp, ThePlayerMakersServiceIsAskedToStopUnderBothNames) {
  InstallProgramResources();
  const std::vector<std::string> bothNames = {"KivoService", "Kivo Service"};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, plat::DWORD>> services;  // name, what its stop answers
  };
  const Case cases[] = {
      {"no such service", {}},
      {"the first name stops", {{"KivoService", plat::ERROR_SUCCESS}}},
      {"both refuse", {{"KivoService", plat::ERROR_ACCESS_DENIED}, {"Kivo Service", 1062 /*not active*/}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::sim::SimulatedMachine machine;
    plat::ScopedMachine installed(machine);
    for (const auto& [name, answer] : c.services) machine.AddService(name, answer);
    RecordingFrontEnd front;
    CStUpdaterApp app(front);
    EXPECT_TRUE(app.Start(L"kivo"));
    EXPECT_TRUE(front.boxes.empty());
    EXPECT_EQ(machine.ServiceStopsAsked(), bothNames);
  }

  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed(machine);
  {
    // A start that ends at the usage box stops nothing.
    RecordingFrontEnd front;
    CStUpdaterApp app(front);
    EXPECT_FALSE(app.Start(L"kivo -help"));
    EXPECT_TRUE(machine.ServiceStopsAsked().empty());
  }
  RecordingFrontEnd first, second;
  CStUpdaterApp running(first);
  ASSERT_TRUE(running.Start(L"kivo"));
  // Nor does a second instance: the first one has the service stopped.
  CStUpdaterApp another(second);
  EXPECT_FALSE(another.Start(L"kivo"));
  EXPECT_EQ(machine.ServiceStopsAsked(), bothNames);
}

// An application started on a simulated machine, as the error texts need it.
class StartedApp : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallProgramResources();
    ASSERT_TRUE(app.Start(L"kivo"));
  }
  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed{machine};
  RecordingFrontEnd front;
  CStUpdaterApp app{front};
};

TEST_F(StartedApp, ErrorTextsByCode) {
  std::wstring text, details;

  app.GetErrorText(ST_ERR_SCSI_COMMAND, text, details, false);
  EXPECT_EQ(text, Message(app, ST_ERR_SCSI_COMMAND));
  EXPECT_EQ(details.rfind(Text(app, 208), 0), 0u);
  // Without a system error there is no system text to show.
  app.GetErrorText(-25, text, details, false);
  EXPECT_EQ(text, Message(app, -25));
  EXPECT_TRUE(details.empty());
  app.GetErrorText(ST_ERR_SECTOR_WRITE, text, details, false);
  EXPECT_EQ(text, Message(app, ST_ERR_SECTOR_WRITE));
  EXPECT_TRUE(details.empty());
  app.GetErrorText(-64, text, details, false);
  EXPECT_EQ(text, Text(app, 630));
  app.GetErrorText(-100, text, details, false);  // outside the message table
  EXPECT_EQ(text, Text(app, 159));
  app.GetErrorText(ST_ERR_VOLUME_DISMOUNT, text, details, false);
  EXPECT_EQ(text, Message(app, ST_ERR_VOLUME_DISMOUNT));
  EXPECT_TRUE(details.empty());

  // A refused lock shows what the system said holds the volume, and only
  // the record of that refusal: an older failure's text is not its reason.
  struct Failed : CStBase {
    explicit Failed(StStatus s) : CStBase("CStScsi_Nt") { SetStatus(s); }
  };
  app.Updater()->GetErrorObject()->Record(Failed(ST_ERR_SCSI_COMMAND), L"sense 70 00 05");
  app.GetErrorText(ST_ERR_VOLUME_LOCK, text, details, false);
  EXPECT_EQ(text, Message(app, ST_ERR_VOLUME_LOCK));
  EXPECT_TRUE(details.empty());
  app.Updater()->GetErrorObject()->Record(Failed(ST_ERR_VOLUME_LOCK), L"the player is in use by sleep (pid 412)");
  app.GetErrorText(ST_ERR_VOLUME_LOCK, text, details, false);
  EXPECT_EQ(text, Message(app, ST_ERR_VOLUME_LOCK));
  EXPECT_EQ(details, L"the player is in use by sleep (pid 412)");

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

namespace {

// A device object that failed: it leaves its failure in the updater's record.
class FailedObject : public CStBase {
 public:
  explicit FailedObject(const char* name) : CStBase(name) {}
  void Fail(CStError* record, StStatus code, std::uint32_t systemError, const std::wstring& text = L"") {
    if (text.empty()) {
      RecordFailure(record, code, systemError);
    } else {
      RecordFailure(record, code, systemError, text);
    }
  }
};

}  // namespace

TEST_F(StartedApp, ErrorDetailsSayWhatReallyHappened) {
  CStError* record = app.Updater()->GetErrorObject();
  ASSERT_NE(record, nullptr);
  std::wstring text, details;

  // A system error is shown as the system's text.
  FailedObject("CStScsi_Nt").Fail(record, ST_ERR_SECTOR_WRITE, 31);  // ERROR_GEN_FAILURE
  app.GetErrorText(ST_ERR_SECTOR_WRITE, text, details, false);
  EXPECT_EQ(details, Text(app, 209));
  EXPECT_EQ(details.find(L"completed successfully"), std::wstring::npos) << plat::WideToUtf8(details);
  app.GetErrorText(-25, text, details, false);
  EXPECT_EQ(text, Text(app, 209));

  // A command the player refused with vendor sense reaches the user as -37,
  // with what the player said.
  FailedObject("CStScsi_Nt").Fail(record, ST_ERR_SCSI_COMMAND, 0, L"The flash memory could not be written");
  app.GetErrorText(ST_ERR_SECTOR_WRITE, text, details, false);
  EXPECT_EQ(text, Message(app, ST_ERR_SECTOR_WRITE));
  EXPECT_EQ(details, Text(app, 208) + L"The flash memory could not be written");
  EXPECT_EQ(details.find(Text(app, 209)), std::wstring::npos);

  // The identity file that could not be written is named.
  FailedObject("CIdentity").Fail(record, ST_ERR_FILE_WRITE, 112, L"/srv/player/fw/129/extra.bin");  // disk full
  app.GetErrorText(ST_ERR_FILE_WRITE, text, details, false);
  EXPECT_NE(text.find(L"/srv/player/fw/129/extra.bin"), std::wstring::npos) << plat::WideToUtf8(text);
  EXPECT_EQ(details, Text(app, 209));
  EXPECT_FALSE(details.empty());
}

// The English-log option: the boxes keep the user's language, the log's copy
// of each error is English.
TEST(StartUp, TheEnglishLogKeepsTheBoxesInTheUsersLanguage) {
  InstallProgramResources();
  plat::sim::SimulatedMachine machine;
  machine.SetSystemLanguage(0x0407);
  plat::ScopedMachine installed(machine);
  TempDir dir;
  const std::string log = dir.File("lauf.log");
  RecordingFrontEnd front;
  CStUpdaterApp app(front);
  ASSERT_TRUE(app.Start(L"kivo -protokoll " + plat::Utf8ToWide(log) + L" englisch"));
  ASSERT_TRUE(app.CommandLine()->EnglishLog());
  std::wstring german, english;
  app.Resource()->StatusText(ST_ERR_VOLUME_LOCK, german, false);
  app.Resource()->StatusText(ST_ERR_VOLUME_LOCK, english, true);
  ASSERT_NE(german, english);

  std::wstring text, details;
  app.GetErrorText(ST_ERR_VOLUME_LOCK, text, details, false);
  EXPECT_EQ(text, german);
  app.GetErrorText(ST_ERR_VOLUME_LOCK, text, details, true);
  EXPECT_EQ(text, english);

  app.ReportError(ST_ERR_VOLUME_LOCK);
  ASSERT_EQ(front.boxes.size(), 1u);
  EXPECT_EQ(front.boxes[0].text, german);
  std::ifstream in(log, std::ios::binary);
  std::string logged;
  for (std::string line; std::getline(in, line);) logged += line + "\n";
  EXPECT_NE(logged.find(plat::WideToUtf8(english)), std::string::npos) << logged;
  EXPECT_EQ(logged.find(plat::WideToUtf8(german)), std::string::npos) << logged;
}

namespace {

// The program's own resources, one of them replaced: a bundle of the
// resource format with the descriptor and both archives.
class ReplacedResources {
 public:
  ReplacedResources(const std::string& name, const std::function<void(std::string&)>& change) {
    InstallProgramResources();
    Add("DESC", "IDR_DESC", name, change);
    Add("FIRM", "IDR_FIRMWARE-128.1.1.5", name, change);
    Add("FIRM", "IDR_FIRMWARE-129.1.1.5", name, change);
    std::string header = "KRESBNDL";
    for (int i = 0; i < 4; ++i) header += static_cast<char>((count_ >> (8 * i)) & 0xFF);
    bundle_ = header + entries_;
    EXPECT_TRUE(plat::SetModuleResources(nullptr, bundle_.data(), bundle_.size()));
  }
  ~ReplacedResources() { InstallProgramResources(); }

 private:
  void Add(const std::string& type, const std::string& name, const std::string& replaced,
           const std::function<void(std::string&)>& change) {
    plat::HRSRC found = plat::FindResourceA(nullptr, name.c_str(), type.c_str());
    ASSERT_NE(found, nullptr) << name;
    std::string data(static_cast<const char*>(plat::LockResource(plat::LoadResource(nullptr, found))),
                     plat::SizeofResource(nullptr, found));
    if (name == replaced) change(data);
    auto put = [this](std::uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) entries_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(static_cast<std::uint32_t>(type.size()), 2);
    entries_ += type;
    put(static_cast<std::uint32_t>(name.size()), 2);
    entries_ += name;
    put(static_cast<std::uint32_t>(data.size()), 4);
    entries_ += data;
    ++count_;
  }

  std::string entries_, bundle_;
  std::uint32_t count_ = 0;
};

std::size_t FoldersIn(const std::string& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(plat::HostPath(std::string_view(folder)), ec))
    n += entry.is_directory() ? 1 : 0;
  return n;
}

}  // namespace

// A firmware archive that cannot be unpacked whole (an entry damaged, the
// archive cut short, missing from the program) ends the start-up with one
// error box naming the archive, the file and what is wrong, logged too;
// its unpack folders are gone once the program ends.
TEST(StartUp, AnArchiveThatCannotBeUnpackedEndsTheStartUp) {
  struct Case {
    const char* archive;
    std::function<void(std::string&)> change;
    const wchar_t* says;  // besides the archive's name
  };
  const Case cases[] = {
      {"IDR_FIRMWARE-128.1.1.5", [](std::string& data) { data[data.size() / 2] ^= 0x5A; }, L"is damaged or missing"},
      {"IDR_FIRMWARE-129.1.1.5", [](std::string& data) { data.resize(data.size() * 2 / 3); },
       L"is damaged or missing"},
      {"IDR_FIRMWARE-129.1.1.5", [](std::string& data) { data.clear(); }, L"~Firmware is damaged or missing"},
  };
  for (const Case& c : cases) {
    plat::sim::SimulatedMachine machine;
    plat::ScopedMachine installed(machine);
    TempDir dir;
    test_host::SetVariable("XDG_RUNTIME_DIR", dir.Path());  // a private folder of its own
    ReplacedResources resources(c.archive, c.change);
    std::string privateFolder;
    ASSERT_EQ(plat::GetPrivateTempFolder(&privateFolder), plat::ERROR_SUCCESS);
    const std::string log = dir.File("run.log");
    {
      RecordingFrontEnd front;
      CStUpdaterApp app(front);
      EXPECT_FALSE(app.Start(L"kivo -log " + plat::Utf8ToWide(log)));
      EXPECT_TRUE(app.UnpackFailed());
      ASSERT_EQ(front.boxes.size(), 1u) << c.archive;
      const std::wstring& text = front.boxes[0].text;
      EXPECT_EQ(front.boxes[0].kind, kMessageBoxError);
      EXPECT_EQ(text.rfind(L"The firmware archive " + plat::Utf8ToWide(c.archive) + L" could not be unpacked: ", 0), 0u)
          << plat::WideToUtf8(text);
      EXPECT_NE(text.find(c.says), std::wstring::npos) << plat::WideToUtf8(text);
      EXPECT_NE(text.find(L" ("), std::wstring::npos) << "and why: " << plat::WideToUtf8(text);
      const std::string logged = ReadWholeFile(log);
      EXPECT_NE(logged.find(plat::WideToUtf8(text) + "\n"), std::string::npos) << logged;
    }
    EXPECT_EQ(FoldersIn(privateFolder), 0u) << c.archive;
  }
}

// A run log that cannot be written is refused first: the box names the
// file and the reason, and neither the instance lock nor any unpack folder
// has been made (another start goes ahead at once).
TEST(StartUp, ARunLogThatCannotBeWrittenIsRefusedFirst) {
  InstallProgramResources();
  TempDir dir;
  test_host::SetVariable("XDG_RUNTIME_DIR", dir.Path());  // a private folder of its own
  std::filesystem::create_directories(dir.Path() / "folder");
  for (const std::string& log : {dir.File("missing/run.log"), dir.File("folder"), std::string("/dev/full")}) {
    plat::sim::SimulatedMachine machine;  // a machine of its own: the lock is held to the end
    plat::ScopedMachine installed(machine);
    std::string privateFolder;
    ASSERT_EQ(plat::GetPrivateTempFolder(&privateFolder), plat::ERROR_SUCCESS);
    RecordingFrontEnd front;
    CStUpdaterApp refused(front);
    EXPECT_FALSE(refused.Start(std::vector<std::wstring>{L"-log", plat::Utf8ToWide(log)}));
    EXPECT_TRUE(refused.LogRefused()) << log;
    ASSERT_EQ(front.boxes.size(), 1u) << log;
    EXPECT_EQ(front.boxes[0].text.rfind(L"The run log " + plat::Utf8ToWide(log) + L" cannot be written (", 0), 0u)
        << plat::WideToUtf8(front.boxes[0].text);
    EXPECT_EQ(FoldersIn(privateFolder), 0u) << log;
    RecordingFrontEnd other;
    CStUpdaterApp next(other);
    EXPECT_TRUE(next.Start(L"kivo")) << "the lock was not taken";
  }
}
