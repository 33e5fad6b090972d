/*
 * Takes the program from its command line to unpacked firmware, and turns error codes into message
 * boxes and log entries. Both Start forms lead to StartWith, which builds the objects, checks
 * rights, options, run log and instance lock, and ends in UnpackFirmware. A step that stops the
 * start has already told the user or brought the other instance forward. The objects hold plain
 * pointers to one another, which fixes the order of building and destruction. GetErrorText words
 * the errors for both window and log.
 */
#include "app/st_updater_app.h"

#include <cstdlib>

#include "app/error_text_table.h"
#include "app/language.h"
#include "app/safe_format.h"
#include "app/st_cmd_line_processor.h"
#include "app/st_logger.h"
#include "app/st_resource.h"
#include "core/platform_class.h"
#include "core/st_config_info.h"
#include "core/string_ids.h"
#include "package/firmware_info.h"
#include "package/firmware_packages.h"
#include "package/firmware_source.h"
#include "package/unpack.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/version.h"
#include "updater/st_updater.h"

namespace {

// The player went away: a code no operation returns, with a message of its own.
constexpr StStatus kDeviceRemovedCode = -54;

}  // namespace

CStUpdaterApp::CStUpdaterApp(AppFrontEnd& frontEnd) : frontEnd_(frontEnd) {}

CStUpdaterApp::~CStUpdaterApp() {
  // The updater goes first because it was given pointers to the objects below; the configuration
  // goes last because the others hold its pointer. source_ is left to member destruction after
  // this body, so its module outlasts packages_.
  updater_.reset();
  logger_.reset();
  cmdLine_.reset();
  resource_.reset();
  // The unpack folders go with the package list; each is deleted only when it
  // lies in the user's temporary folder.
  if (packages_ != nullptr) packages_->DeleteUnpackFolders();
  packages_.reset();
  config_.reset();
}

// The processor is made by a callback, since its constructor loads the option words through
// config_, which StartWith first has to create and give a resource manager.
bool CStUpdaterApp::Start(const std::wstring& commandLine, const std::string& resourceRoot) {
  return StartWith([&] { return std::make_unique<CStCmdLineProcessor>(config_.get(), commandLine); }, resourceRoot);
}

bool CStUpdaterApp::Start(const std::vector<std::wstring>& arguments, const std::string& resourceRoot) {
  return StartWith([&] { return std::make_unique<CStCmdLineProcessor>(config_.get(), arguments); }, resourceRoot);
}

bool CStUpdaterApp::StartWith(const std::function<std::unique_ptr<CStCmdLineProcessor>()>& makeCommandLine,
                              const std::string& resourceRoot) {
  config_ = std::make_unique<CStConfigInfo>("CStConfigInfo");
  // The updater must exist before the resource manager, whose constructor writes a failed library
  // load into the updater's error record.
  updater_ = std::make_unique<CStUpdater>(config_.get(), "CStUpdater");
  language_ = SelectLanguage(plat::GetSystemDefaultLangID());

  resource_ = std::make_unique<CStResource>(config_.get(), language_, resourceRoot);
  if (resource_->GetStatus() == ST_ERR_RESOURCE_LIBRARY) {
    std::wstring text, details;
    // Neither library is loaded here, so LoadText can find only ids from the executable's own
    // tables.
    GetErrorText(ST_ERR_RESOURCE_LIBRARY, text, details, false);
    frontEnd_.ShowMessageBox(kMessageBoxError, text, details);
    return false;
  }
  // Must precede makeCommandLine: without a resource manager the option words would be empty, and
  // HasOption would match nothing but "-fat16".
  config_->SetResourceManager(resource_.get());
  updater_->SetResource(resource_.get());

  const PlatformClass platformClass = GetPlatformClass();
  if ((platformClass == kPlatformWin2000 || platformClass == kPlatformWinXp) && !plat::UserIsAdministrator()) {
    rightsRefused_ = true;
    ReportError(ST_ERR_NOT_ADMIN);
    return false;
  }

  cmdLine_ = makeCommandLine();
  if (cmdLine_->GetStatus() != ST_OK) {
    ReportError(cmdLine_->GetStatus());
    return false;
  }
  updater_->SetCmdLineProcessor(cmdLine_.get());
  // Stands before the usage test, so the log and help options together create the log and write
  // its title although just the usage is shown.
  if (cmdLine_->Logging() && !OpenRunLog()) return false;
  if (cmdLine_->Usage()) {
    std::wstring usage;
    cmdLine_->UsageText(usage, frontEnd_.ProgramName());
    frontEnd_.ShowUsage(usage);
    return false;
  }
  // 0x0409 & 0x3FF = 9, primary English: such a system needs no second library. On others the
  // current library changes, and window texts stay in the user's language.
  if (cmdLine_->EnglishLog() && (language_ & 0x3FF) != 9) {
    if (resource_->SetLanguage(9) == ST_ERR_RESOURCE_LIBRARY) {
      ReportError(ST_ERR_RESOURCE_LIBRARY);
      return false;
    }
  }

  // Taken before UnpackFirmware, which deletes leftover unpack folders and so must not run beside
  // another instance.
  const StStatus instance = CreateInstanceMutex();
  if (instance == ST_ERR_INSTANCE_EXISTS) {
    if (!frontEnd_.BringOtherInstanceToFront()) ReportError(ST_ERR_ALREADY_RUNNING);
    return false;
  }
  if (instance != ST_OK) {
    ReportError(instance);
    return false;
  }

  // The player maker's background service would talk to the player while it
  // is restored: it is asked to stop under both names it has gone by. Where
  // it is missing (every Linux machine) or refuses, the start goes on.
  for (const char* service : {"KivoService", "Kivo Service"}) (void)plat::StopService(service);
  return UnpackFirmware();
}

// Composes the message twice, for the window from the start-up library and for the log from the
// current one. All arguments are texts, so the string takes them with %s, in the order of args.
void CStUpdaterApp::ReportStartFailure(std::uint32_t format, const std::vector<std::wstring>& args) {
  auto text = [&](bool forLog) {
    std::wstring loaded;
    resource_->LoadText(format, loaded, forLog);
    return SafeFormat(loaded, std::vector<FormatArg>(args.begin(), args.end()));
  };
  frontEnd_.ShowMessageBox(kMessageBoxError, text(false), L"");
  if (logger_ != nullptr && logger_->GetStatus() == ST_OK) logger_->Write(text(true));
}

bool CStUpdaterApp::OpenRunLog() {
  // The log is proven writable before anything is touched: a run whose log
  // would be lost is not started. Its first line names the program.
  logger_ = std::make_unique<CStLogger>(cmdLine_->LogFileName());
  std::wstring title;
  resource_->LoadText(IDS_WINDOW_TITLE, title, cmdLine_->EnglishLog());
  // Write reports a failure through its result and leaves the status alone, so opening and writing
  // are tested separately.
  if (logger_->GetStatus() == ST_OK && logger_->Write(title) == ST_OK) return true;
  logRefused_ = true;
  // The reason has to be read before the logger is destroyed, and the logger goes before the
  // report so that ReportStartFailure does not write to the file that just failed.
  const int reason = logger_->SystemReasonCode();
  logger_.reset();
  ReportStartFailure(IDS_LOG_UNWRITABLE, {cmdLine_->LogFileName(), plat::Utf8ToWide(SystemReason(reason))});
  return false;
}

// Unpacks both firmware families, and a failure in either ends the start. With a firmware path the
// user's packages are used and faults end in RefuseFirmware; without one the carried packages are
// used and faults are reported as unpack errors.
bool CStUpdaterApp::UnpackFirmware() {
  // Holding the instance lock, every other unpack folder is a past run's:
  // those whose owner is gone (killed) go now.
  RemoveAbandonedUnpackFolders();
  packages_ = std::make_unique<CFirmwarePackages>(config_.get());
  if (!firmwarePath_.empty()) {
    // The user's packages are read whole and checked before any device is
    // looked at: a damaged one is refused, naming its file.
    source_ = std::make_unique<CFirmwareSource>();
    if (!source_->Load(firmwarePath_)) return RefuseFirmware(source_->ErrorFile(), source_->Error());
    packages_->SetModule(source_->Module());
  }
  packages_->LoadPackageDescriptor();
  for (const std::int32_t family : {kUpdaterFamily128, kUpdaterFamily129}) {
    if (source_ != nullptr) {
      if (!packages_->EnsureFirmwareUnpacked(family)) {
        const UnpackFailure& failure = packages_->UnpackFailed();
        const std::string origin = packages_->Selected() != nullptr && packages_->Selected()->updaterFamily == family
                                       ? source_->Origin("FIRM", packages_->FailedArchive())
                                       : source_->Origin("DESC", "IDR_DESC");
        // The reason is built in stages: the system's reason or the detail, then a file name in
        // front ("a.bin: cut short"). An absent family or archive replaces all of that, as the
        // plainer cause.
        std::string why = failure.systemError != 0 ? SystemReason(failure.systemError) : failure.detail;
        if (!failure.file.empty() && failure.file != "~Firmware") why = failure.file + ": " + why;
        if (packages_->Selected() == nullptr || packages_->Selected()->updaterFamily != family)
          why = "it has no firmware of the family " + std::to_string(family);
        else if (packages_->FindFirmwareResource() == nullptr)
          why = "it has no archive " + packages_->FailedArchive() + " (.zip or .cab) for the family " + std::to_string(family);
        return RefuseFirmware(origin, why);
      }
      // Unpacking alone is not enough for the user's packages: their components are checked too, a
      // step the carried ones do not go through here.
      std::string file, why;
      if (!packages_->CheckUnpackedComponents(family, &file, &why))
        return RefuseFirmware(source_->Origin("FIRM", packages_->BuildFirmwareResourceName()), file + ": " + why);
      continue;
    }
    if (packages_->EnsureFirmwareUnpacked(family)) continue;
    // A firmware folder with a file missing or cut short would fail the
    // restore halfway, or write a broken image to the player: the run ends
    // here, naming the archive, the file and the reason.
    unpackFailed_ = true;
    const UnpackFailure& failure = packages_->UnpackFailed();
    std::string file = failure.file;
    // A system error without a file name is reported against the temporary folder; "~Firmware" is
    // the last resort when that gives no path either.
    if (file.empty() && failure.systemError != 0) plat::GetPrivateTempFolder(&file);
    if (file.empty()) file = "~Firmware";
    const bool system = failure.systemError != 0;
    ReportStartFailure(system ? IDS_UNPACK_WRITE_FAILED : IDS_UNPACK_DAMAGED,
                       {plat::Utf8ToWide(packages_->FailedArchive()), plat::Utf8ToWide(file),
                        plat::Utf8ToWide(system ? SystemReason(failure.systemError) : failure.detail)});
    return false;
  }
  return true;
}

bool CStUpdaterApp::RefuseFirmware(const std::string& file, const std::string& why) {
  firmwareRefused_ = true;
  ReportStartFailure(IDS_FIRMWARE_UNUSABLE, {plat::Utf8ToWide(file), plat::Utf8ToWide(why)});
  return false;
}

bool CStUpdaterApp::TestFirmware() const { return packages_ != nullptr && packages_->CarriesTestFirmware(); }

bool CStUpdaterApp::TestFirmwareRefused(bool emulated) const {
  if (emulated || !TestFirmware()) return false;
  const char* allowed = std::getenv("KIVO_TEST_FIRMWARE_ON_REAL_PLAYERS");
  // Only the exact text "1" lifts the refusal; an unset variable, an empty one or "true" keeps it.
  return allowed == nullptr || std::string(allowed) != "1";
}

void CStUpdaterApp::FirmwareSummary(std::string* versions, std::string* families) const {
  versions->clear();
  families->clear();
  if (packages_ == nullptr) return;
  // The versions of the families the start-up unpacked, each named once.
  for (const std::int32_t family : {kUpdaterFamily128, kUpdaterFamily129}) {
    const CFirmwareInfo* found = nullptr;
    for (const CFirmwareInfo* r = packages_->Records(); r != nullptr && found == nullptr; r = r->next)
      if (r->updaterFamily == family) found = r;
    if (found == nullptr) continue;
    const std::string version = FormatBuildVersion(found->buildID);
    // The added commas make the search match whole entries: ",1.3," does not occur in ",1.30,".
    // The family is listed in any case, so two families may share one version.
    if (("," + *versions + ",").find("," + version + ",") == std::string::npos)
      *versions += (versions->empty() ? "" : ",") + version;
    *families += (families->empty() ? "" : ",") + std::to_string(family);
  }
}

std::wstring CStUpdaterApp::FirmwareText(bool brief) const {
  if (packages_ == nullptr || resource_ == nullptr) return L"";
  std::string versions, families;
  FirmwareSummary(&versions, &families);
  auto listed = [](std::string text) {
    // The search resumes past the inserted blank: in "a,b" the comma is at 1, the blank goes in at
    // 2 and the search continues from 3.
    for (std::size_t at = text.find(','); at != std::string::npos; at = text.find(',', at + 2)) text.insert(at + 1, " ");
    return text;
  };
  versions = listed(versions);
  families = listed(families);
  std::wstring format;
  const bool test = TestFirmware();
  const std::uint32_t id =
      brief ? (test ? IDS_FIRMWARE_BRIEF_TEST : (source_ != nullptr ? IDS_FIRMWARE_BRIEF_GIVEN : IDS_FIRMWARE_BRIEF_CARRIED))
            : (test ? IDS_FIRMWARE_TEST : (source_ != nullptr ? IDS_FIRMWARE_GIVEN : IDS_FIRMWARE_CARRIED));
  resource_->LoadText(id, format, false);
  std::vector<FormatArg> args = {plat::Utf8ToWide(versions), plat::Utf8ToWide(families)};
  if (!brief && !test && source_ != nullptr) args.push_back(plat::Utf8ToWide(source_->Path()));
  return SafeFormat(format, args);
}

StStatus CStUpdaterApp::CreateInstanceMutex() {
  std::wstring name;
  config_->GetAppFileName(name);
  std::string vendor, product;
  config_->GetInquiryVendor(vendor);
  config_->GetInquiryProduct(product);
  // Vendor and product are part of the name, so runs set up for different products do not shut
  // each other out.
  name += plat::Utf8ToWide(vendor) + plat::Utf8ToWide(product);
  instanceMutex_ = plat::CreateMutexW(nullptr, plat::FALSE, name.c_str());
  if (instanceMutex_ == nullptr) return ST_ERR_MUTEX;
  // An existing mutex still yields a valid handle, and the last error alone tells the difference;
  // no other platform call may come in between.
  if (plat::GetLastError() == plat::ERROR_ALREADY_EXISTS) return ST_ERR_INSTANCE_EXISTS;
  return ST_OK;
}

// A rule for the code decides the main text and the details separately. Both may draw on the
// updater's error record, which must still describe the failure being reported.
void CStUpdaterApp::GetErrorText(StStatus code, std::wstring& text, std::wstring& details, bool forLog) {
  text.clear();
  details.clear();
  if (resource_ == nullptr) {
    text = L"Error " + std::to_wstring(code);
    return;
  }
  // The window shows the user's language; only the log's copy follows the
  // English option (the current library).
  const bool useCurrent = forLog;
  const CStError* record = updater_ != nullptr ? updater_->GetErrorObject() : nullptr;
  const std::wstring recordText = record != nullptr ? record->GetText() : L"";
  auto load = [this, useCurrent](std::uint32_t id) {
    std::wstring t;
    resource_->LoadText(id, t, useCurrent);
    return t;
  };
  auto message = [this, useCurrent](StStatus c) {
    std::wstring t;
    if (resource_->StatusText(c, t, useCurrent) != ST_OK || t.empty())
      resource_->LoadText(IDS_UNEXPECTED_ERROR, t, useCurrent);
    return t;
  };
  // The system's text, only when the system reported something: a failure
  // of the device or of this program carries no system error, and "the
  // operation completed successfully" would be a lie.
  const bool systemSpoke = record != nullptr && record->GetSystemError() != 0;
  // LoadText itself appends the system's message to this string, so the loaded text is already
  // complete.
  auto systemText = [&]() { return systemSpoke ? load(IDS_SYSTEM_REPORTED) : std::wstring(); };
  // A command the player refused carries its sense in the record.
  const bool playerSpoke = record != nullptr && record->GetStatus() == ST_ERR_SCSI_COMMAND && !recordText.empty();

  const ErrorTextRule* rule = FindErrorTextRule(code);
  if (rule == nullptr) {
    text = message(code);
    return;
  }
  switch (rule->text) {
    case ErrorMainText::kMessage:
      text = message(code);
      break;
    case ErrorMainText::kString:
      text = load(rule->stringId);
      break;
    case ErrorMainText::kStringWithRecord:
      text = SafeFormat(load(rule->stringId), {recordText});
      break;
    case ErrorMainText::kMessageWithDriveFile:
      // On failure text may hold the message for a different code, so it is replaced below.
      // Without a record drive 0 is assumed.
      if (resource_->StatusTextWithDriveName(code, text, record != nullptr ? record->GetValue() : 0, useCurrent) !=
          ST_OK)
        text = message(code);
      break;
    case ErrorMainText::kSystemOrMessage:
      text = systemSpoke ? load(IDS_SYSTEM_REPORTED) : message(code);
      break;
  }
  switch (rule->details) {
    case ErrorDetails::kNone:
      break;
    case ErrorDetails::kSystem:
      details = systemText();
      break;
    case ErrorDetails::kMessageAndRecord:
      details = message(code) + recordText;
      break;
    case ErrorDetails::kPlayerAndRecord:
      details = load(IDS_PLAYER_REPORTED) + recordText;
      break;
    case ErrorDetails::kPlayerOrSystem:
      details = playerSpoke ? load(IDS_PLAYER_REPORTED) + recordText : systemText();
      break;
    case ErrorDetails::kRecord:
      // The record may still hold another failure, so its text counts only when the codes agree.
      if (record != nullptr && record->GetStatus() == code) details = recordText;
      break;
  }
}

// suppress and the media table option silence the window alone; the log entry is written either
// way.
void CStUpdaterApp::ReportError(StStatus code, bool suppress) {
  if (!suppress && code != ST_OK) {
    std::wstring text, details;
    GetErrorText(code, text, details, false);
    int kind = kMessageBoxError;
    if (code == ST_ERR_DEVICE_LOST || code == kDeviceRemovedCode) kind = kMessageBoxWarning;
    bool show = true;
    if (code == ST_ERR_MEDIA_TABLE) {
      kind = kMessageBoxInformation;
      show = cmdLine_ == nullptr || !cmdLine_->MediaTableMessageSuppressed();
    }
    if (show) frontEnd_.ShowMessageBox(kind, text, details);
  }
  // The texts are composed again because the log may be in another language. Details follow on a
  // line of their own within the same entry.
  if (cmdLine_ != nullptr && logger_ != nullptr && code != ST_OK) {
    std::wstring text, details;
    GetErrorText(code, text, details, true);
    logger_->Write(details.empty() ? text : text + kLogLineEnd + details);
  }
}
