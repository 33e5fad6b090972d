// The program's start-up and shutdown, shared by every front-end: the
// long-lived objects (configuration, updater, resource manager, command-line
// processor, run log, firmware packages), the checks that a restore may run
// here (resource library, administrator rights, one instance), the unpacking
// of the firmware, the error report, and the clean-up at exit. The front-end shows the boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "core/status.h"
#include "platform/win_types.h"

class CFirmwarePackages;
class CFirmwareSource;
class CStCmdLineProcessor;
class CStConfigInfo;
class CStLogger;
class CStResource;
class CStUpdater;

// The kinds of message box.
enum MessageBoxKind : int { kMessageBoxError = 0, kMessageBoxInformation = 2, kMessageBoxWarning = 3 };

class AppFrontEnd {
 public:
  virtual ~AppFrontEnd() = default;
  // kind: a MessageBoxKind.
  virtual void ShowMessageBox(int kind, const std::wstring& text, const std::wstring& details) = 0;
  // Another instance runs: bring its window forward; false when it has none.
  virtual bool BringOtherInstanceToFront() { return false; }
  // The usage text of the program's option words, in an information box.
  virtual void ShowUsage(const std::wstring& text) { ShowMessageBox(kMessageBoxInformation, text, L""); }
  // The name the usage text gives the program; empty: the configuration's.
  virtual std::wstring ProgramName() const { return L""; }
};

class CStUpdaterApp {
 public:
  explicit CStUpdaterApp(AppFrontEnd& frontEnd);
  ~CStUpdaterApp();
  CStUpdaterApp(const CStUpdaterApp&) = delete;
  CStUpdaterApp& operator=(const CStUpdaterApp&) = delete;

  // Everything before the main window. false: the program ends (the reason
  // has been shown, or the usage text, or another instance was brought
  // forward). resourceRoot: the folder holding the resource libraries (the
  // executable's folder when empty).
  bool Start(const std::wstring& commandLine, const std::string& resourceRoot = "");
  // The same with the arguments as the shell split them (a log file name
  // may hold blanks).
  bool Start(const std::vector<std::wstring>& arguments, const std::string& resourceRoot = "");

  // Where the firmware comes from: the user's packages at path (a folder or
  // a Windows program file, package/firmware_source.h) instead of those the
  // program carries. Before Start.
  void SetFirmwarePath(const std::string& path) { firmwarePath_ = path; }
  const std::string& FirmwarePath() const { return firmwarePath_; }
  // After Start: the packages are the generated test firmware.
  bool TestFirmware() const;
  // Test firmware would be written to a player that is not emulated: the
  // restore is refused before anything is sent to the player, a boot image
  // to one in recovery mode included. The virtual-machine tests allow it
  // with the environment variable KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS=1.
  bool TestFirmwareRefused(bool emulated) const;
  // Which firmware will be written, in the user's language: its version,
  // its families, and "test firmware" or where it comes from. brief: the
  // short form, one line of the window (the path left out).
  std::wstring FirmwareText(bool brief = false) const;
  // The same as data: the versions and the families, each comma-separated
  // ("1.1.5", "128,129").
  void FirmwareSummary(std::string* versions, std::string* families) const;
  // Start ended because the user's packages cannot be used (the text named
  // the file); nothing was touched.
  bool FirmwareRefused() const { return firmwareRefused_; }

  void ReportError(StStatus code, bool suppress = false);
  void GetErrorText(StStatus code, std::wstring& text, std::wstring& details, bool forLog);
  StStatus CreateInstanceMutex();

  CStConfigInfo* Config() const { return config_.get(); }
  CStUpdater* Updater() const { return updater_.get(); }
  CStResource* Resource() const { return resource_.get(); }
  CStCmdLineProcessor* CommandLine() const { return cmdLine_.get(); }
  CStLogger* Logger() const { return logger_.get(); }
  CFirmwarePackages* Packages() const { return packages_.get(); }
  std::uint16_t Language() const { return language_; }
  // Start ended at the rights check: this user may not restore here.
  bool RightsRefused() const { return rightsRefused_; }
  // Start ended because the run log cannot be written (before anything
  // else was touched).
  bool LogRefused() const { return logRefused_; }
  // Start ended because a firmware archive could not be unpacked whole.
  bool UnpackFailed() const { return unpackFailed_; }

 private:
  bool StartWith(const std::function<std::unique_ptr<CStCmdLineProcessor>()>& makeCommandLine,
                 const std::string& resourceRoot);
  // The box of a start-up that cannot go on, and its entry in the run log
  // (the log's language); format: the text's id, completed with args.
  void ReportStartFailure(std::uint32_t format, const std::vector<std::wstring>& args);
  bool OpenRunLog();
  bool UnpackFirmware();
  bool RefuseFirmware(const std::string& file, const std::string& why);

  AppFrontEnd& frontEnd_;
  std::unique_ptr<CFirmwareSource> source_;  // declared first: the packages read its module
  std::unique_ptr<CFirmwarePackages> packages_;
  std::unique_ptr<CStResource> resource_;
  std::unique_ptr<CStConfigInfo> config_;
  std::unique_ptr<CStCmdLineProcessor> cmdLine_;
  std::unique_ptr<CStLogger> logger_;
  std::unique_ptr<CStUpdater> updater_;
  std::uint16_t language_ = 0x0409;
  bool rightsRefused_ = false;
  bool logRefused_ = false;
  bool unpackFailed_ = false;
  bool firmwareRefused_ = false;
  std::string firmwarePath_;
  plat::HANDLE instanceMutex_ = nullptr;       // held for the life of the process
};
