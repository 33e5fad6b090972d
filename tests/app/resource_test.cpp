#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/exe_strings.h"
#include "app/language.h"
#include "app/resource_library.h"
#include "app/safe_format.h"
#include "app/st_resource.h"
#include "core/st_error.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/os/os_string_library.h"
#include "platform/system_message.h"
#include "platform/text.h"
#include "support/pe_fixture.h"
#include "support/temp_dir.h"
#include "updater/st_updater.h"

namespace {

// The real libraries lie in a folder beside the test program. The returned length delimits the
// path, not a terminating zero.
std::string BinFolder() {
  char path[4096];
  const auto n = plat::GetModuleFileNameA(nullptr, path, sizeof path);
  return std::filesystem::path(std::string(path, n)).parent_path().string();
}

const char* const kFolders[] = {"da", "de", "en", "es", "fi", "fr", "it", "ja",
                                "ko", "nb", "nl", "ru", "sv", "zh_CN", "zh_TW"};

// Every id the program loads from the library.
std::vector<std::uint32_t> IdsTheProgramUses() {
  std::vector<std::uint32_t> ids = {100, 103, 106, 107, 138, 144, 145, 146, 147, 149, 150, 159, 163, 164, 165,
                                    166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180,
                                    181, 182, 183, 194, 195, 196, 197, 198, 199, 200, 201, 202, 204, 205, 206,
                                    207, 208, 209, 218, 621, 622, 623, 624, 625, 626, 629, 630, 634, 635, 636,
                                    637, 638, 639, 640, 641, 642, 643, 644};
  // Both ends of each range are included. Id 218 is in the list above as well, so it is merely
  // looked up twice.
  for (std::uint32_t id = 108; id <= 137; ++id) ids.push_back(id);
  for (std::uint32_t id = 184; id <= 193; ++id) ids.push_back(id);
  for (std::uint32_t id = 210; id <= 222; ++id) ids.push_back(id);
  for (std::uint32_t id = 223; id <= 421; ++id) ids.push_back(id);
  return ids;
}

class Resources : public ::testing::Test {
 protected:
  // A folder of our own with the libraries we choose.
  std::string Root(std::initializer_list<const char*> folders) {
    for (const char* folder : folders) {
      const auto target = dir.Path() / kResourceFolder / (std::string(folder) + ".lproj");
      std::filesystem::create_directories(target);
      // Whatever the folder's name, it receives the English library. A folder may be asked for
      // once per test, since copy_file fails on an existing target.
      std::filesystem::copy_file(std::filesystem::path(BinFolder()) / kResourceFolder / "en.lproj" / "res.dll",
                                 target / "res.dll");
    }
    return dir.Path().string();
  }
  // Builds a library holding just the given texts, in UTF-8, for tests that need known or damaged
  // contents. The result is the root folder to hand to CStResource.
  std::string RootWith(const char* folder, const std::map<std::uint32_t, std::string>& texts) {
    const auto target = dir.Path() / kResourceFolder / (std::string(folder) + ".lproj");
    std::filesystem::create_directories(target);
    const auto bytes = ResourceLibrary::Serialize(texts);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a resource opens it.
    std::ofstream(target / "res.dll", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
    return dir.Path().string();
  }
  TempDir dir;
  // Declared before the updater, which takes its address. A CStResource built on this config
  // reports its failures to that updater's error object.
  CStConfigInfo config;
  CStUpdater updater{&config};
};

TEST(Languages, IdsToFoldersAndTheLanguagesSpoken) {
  struct Case {
    std::uint16_t id;
    std::uint16_t selected;
    const char* folder;
  };
  // The low ten bits of an id are the language, the rest the region. 0x0404, 0x0804 and 0x0C04 are
  // all language 4, so the region must decide between the two Chinese folders. A language without
  // a folder, such as 0x0416, is replaced by the neutral English id 9.
  const Case cases[] = {{0x0407, 0x0407, "de.lproj"}, {0x0C04, 0x0C04, "zh_CN.lproj"}, {0x0404, 0x0404, "zh_TW.lproj"},
                        {0x0804, 0x0804, "zh_CN.lproj"}, {0x0416, 9, "en.lproj"},       {0x0408, 9, "en.lproj"},
                        {0x0409, 0x0409, "en.lproj"}, {0x0412, 0x0412, "ko.lproj"},    {0x0414, 0x0414, "nb.lproj"},
                        {0x041D, 0x041D, "sv.lproj"}, {0x0419, 0x0419, "ru.lproj"},    {0x040B, 0x040B, "fi.lproj"}};
  for (const Case& c : cases) {
    EXPECT_EQ(SelectLanguage(c.id), c.selected) << std::hex << c.id;
    EXPECT_EQ(LanguageFolder(SelectLanguage(c.id)), c.folder) << std::hex << c.id;
  }
}

// These strings need no library file. Each lookup is asserted, so a failed one ends the test
// before the reused string is compared.
TEST(ExecutableTables, ExactNeutralAndFallback) {
  std::wstring text;
  ASSERT_TRUE(ExeStringFor(0x0407, 64, &text));  // German of Germany: the neutral German table
  EXPECT_EQ(text, L"&Ja");
  ASSERT_TRUE(ExeStringFor(0x0409, 53, &text));
  EXPECT_EQ(text, L"Kivo tumbra Reset Utility");
  ASSERT_TRUE(ExeStringFor(0x040C, 61, &text));
  EXPECT_EQ(text, L"Impossible de charger la DLL de ressource  %s");
  ASSERT_TRUE(ExeStringFor(0x0404, 67, &text));
  EXPECT_EQ(text, L"\u932f\u8aa4");  // traditional Chinese
  ASSERT_TRUE(ExeStringFor(0x0C04, 67, &text));
  EXPECT_EQ(text, L"\u9519\u8bef");  // simplified
  ASSERT_TRUE(ExeStringFor(0x0411, 62, &text));
  EXPECT_NE(text.find(L"\u8a73\u7d30"), std::wstring::npos);  // Japanese, no question marks
  ASSERT_TRUE(ExeStringFor(0x0416, 69, &text));                // Portuguese: English
  EXPECT_EQ(text, L"Information");
}

TEST_F(Resources, EveryLanguageAnswersEveryIdTheProgramUses) {
  for (const char* folder : kFolders) {
    std::uint32_t error = 0;
    const std::string path = BinFolder() + "/" + kResourceFolder + "/" + folder + ".lproj/res.dll";
    auto library = ResourceLibrary::Load(path, &error);
    ASSERT_TRUE(library) << folder << ": " << error;
    for (std::uint32_t id : IdsTheProgramUses()) {
      std::wstring text;
      // An id that is present with an empty text fails too, because CStResource treats it as
      // missing.
      EXPECT_TRUE(library->Find(id, &text) && !text.empty()) << folder << " lacks " << id;
    }
    if (std::string(folder) != "en") {
      // A translation, not English copied.
      auto english = ResourceLibrary::Load(BinFolder() + "/" + kResourceFolder + "/en.lproj/res.dll", &error);
      int same = 0;
      // One text equal to the English is enough to fail. The loop above has already looked up
      // these ids; two missing texts would both stay empty here and count as equal.
      for (std::uint32_t id : {130u, 146u, 167u, 207u, 635u, 637u, 639u, 641u}) {
        std::wstring a, b;
        library->Find(id, &a);
        english->Find(id, &b);
        same += a == b ? 1 : 0;
      }
      EXPECT_EQ(same, 0) << folder;
    }
  }
}

TEST_F(Resources, StatusAndDeviceErrorTexts) {
  CStResource resource(&config, 0x0409, Root({"en"}));
  ASSERT_EQ(resource.GetStatus(), ST_OK);
  // The old value shows that a status without a message clears the output, whereas a failed
  // LoadText leaves it alone.
  std::wstring text = L"old";
  EXPECT_EQ(resource.StatusText(1, text, false), ST_ERR_NO_MESSAGE);
  EXPECT_EQ(text, L"");
  text = L"old";
  EXPECT_EQ(resource.StatusText(-60, text, false), ST_ERR_NO_MESSAGE);
  EXPECT_EQ(text, L"");
  // Status 0 does have a message, text 108.
  EXPECT_EQ(resource.StatusText(0, text, false), ST_OK);
  std::wstring expected;
  resource.LoadText(108, expected, false);
  EXPECT_EQ(text, expected);
  struct Case {
    std::uint32_t code;
    StStatus status;
    std::uint32_t id;
  };
  // Code 0x0001 has no text of its own: the call returns an error status but still fills in the
  // general text 621, so callers have something to show.
  for (const Case& c : {Case{0x0000, ST_OK, 318}, Case{0x0516, ST_OK, 319}, Case{0x0001, ST_ERR_STRING_NOT_FOUND, 621},
                        Case{0x10885, ST_OK, 421}}) {
    EXPECT_EQ(resource.DeviceErrorText(c.code, text, false), c.status) << c.code;
    resource.LoadText(c.id, expected, false);
    EXPECT_EQ(text, expected) << c.code;
  }
  EXPECT_EQ(resource.VersionText(text), ST_OK);
  EXPECT_EQ(text, L"Version 1.0.1.65");
  EXPECT_EQ(resource.ProductName(text), ST_OK);
  EXPECT_EQ(text, L"Kivo tumbra Reset Utility");
}

TEST_F(Resources, ComposedTexts) {
  CStResource resource(&config, 0x0409, Root({"en"}));
  config.SetResourceManager(&resource);
  // This folder reappears in the file-open message below.
  config.SetComponentFolder("/tmp/7");
  std::wstring text;
  EXPECT_EQ(resource.ProgressText(9, text, false), ST_OK);
  EXPECT_EQ(text, L"Erasing the USB Mass Storage drive");
  EXPECT_EQ(resource.ProgressText(20, text, false), ST_OK);
  EXPECT_EQ(text, L"Writing the USB Mass Storage drive");
  text = L"kept";
  // Step 1 has nothing to say, which is a success with an empty text, so the previous text does
  // not linger.
  EXPECT_EQ(resource.ProgressText(1, text, false), ST_OK);
  EXPECT_EQ(text, L"");
  EXPECT_EQ(resource.ProgressText(16, text, false), ST_ERR_PARAM_RANGE);  // drive 10 does not exist
  // The drive number picks the file name in the message: 6 gives resource.bin, and 2 gives
  // usbmsc.sb in a later test.
  EXPECT_EQ(resource.StatusTextWithDriveName(ST_ERR_FILE_OPEN, text, 6, false), ST_OK);
  EXPECT_EQ(text, L"The firmware file /tmp/7/resource.bin could not be opened.");  // "/" as on this system
  EXPECT_EQ(resource.StatusTextWithDriveName(-70, text, 6, false), ST_ERR_NO_MESSAGE);
  EXPECT_EQ(text, L"");
  EXPECT_EQ(resource.LoadText(107, text, false), ST_OK);
  EXPECT_EQ(text, L"Starting Kivo tumbra Reset Utility...");
  // Text 209 includes the system's message for the last error, so that error is set to a known
  // value first.
  plat::SetLastError(0);
  EXPECT_EQ(resource.LoadText(209, text, false), ST_OK);
  EXPECT_NE(text.find(L"The operation completed successfully."), std::wstring::npos) << plat::WideToUtf8(text);
}

TEST_F(Resources, KoreanPutsTheProductNameFirst) {
  // The stored text is UTF-8 and comes back as wide characters. English puts its verb before the
  // name; here the name leads, the library's word follows and the dots stay last.
  CStResource resource(&config, 0x0412, RootWith("ko", {{107, "\xec\x8b\x9c\xec\x9e\x91"}}));  // "시작"
  std::wstring text;
  ASSERT_EQ(resource.LoadText(107, text, false), ST_OK);
  EXPECT_EQ(text, L"Updater \uc2dc\uc791...");
}

TEST_F(Resources, AMissingGermanLibraryFallsBackToEnglishButNotTheExecutableTables) {
  CStResource resource(&config, 0x0407, Root({"en"}));
  ASSERT_EQ(resource.GetStatus(), ST_OK);
  EXPECT_NE(resource.StartupLibraryPath().find("en.lproj"), std::string::npos);
  std::wstring text;
  resource.LoadText(146, text, false);
  EXPECT_EQ(text, L"&Restore");
  // Text 146 comes from the library and is English here, but 64 and 67 come from the executable's
  // own tables, which still follow the requested German.
  resource.LoadText(64, text, false);
  EXPECT_EQ(text, L"&Ja");
  resource.LoadText(67, text, false);
  EXPECT_EQ(text, L"Fehler");
}

TEST_F(Resources, MissingAndEmptyTextsLeaveTheOutputAsItWas) {
  CStResource resource(&config, 0x0409, RootWith("en", {{146, "&Restore"}, {500, ""}}));
  std::wstring text = L"kept";
  // Text 500 exists but is empty, and gets the same status as an id the library lacks.
  EXPECT_EQ(resource.LoadText(500, text, false), ST_ERR_RESOURCE);
  EXPECT_EQ(text, L"kept");
  EXPECT_EQ(resource.LoadText(12345, text, false), ST_ERR_RESOURCE);
  EXPECT_EQ(text, L"kept");
  // The failure is recorded in the updater's error object under the class name, which is how a
  // caller learns of it after the fact.
  EXPECT_EQ(updater.GetErrorObject()->GetStatus(), ST_ERR_RESOURCE);
  EXPECT_EQ(updater.GetErrorObject()->GetName(), "CStResource");
  EXPECT_EQ(resource.GetStatus(), ST_OK);  // the object itself stays clean
}

TEST_F(Resources, ALibraryThatCannotBeReadNamesItsPath) {
  // This folder is never created. German is asked for, yet the recorded path names en.lproj,
  // because English is the fallback.
  CStResource resource(&config, 0x0407, dir.File("nowhere"));
  EXPECT_EQ(resource.GetStatus(), ST_ERR_RESOURCE_LIBRARY);
  EXPECT_NE(resource.GetSystemError(), 0u);
  const std::string recorded = plat::WideToUtf8(updater.GetErrorObject()->GetText());
  EXPECT_NE(recorded.find("nowhere/KivotumbraResetUtility.Resources/en.lproj/res.dll"), std::string::npos)
      << recorded;
  CStResource good(&config, 0x0409, Root({"en"}));
  EXPECT_EQ(good.SetLanguage(0x0407), ST_OK);  // German missing: English
  // The language asked for is remembered, not that of the library that was loaded in its place.
  EXPECT_EQ(good.CurrentLanguage(), 0x0407);
}

TEST_F(Resources, DamagedAndHostileLibraries) {
  // Cut short: it does not load.
  auto bytes = ResourceLibrary::Serialize({{146, "&Restore"}, {147, "&Close"}});
  // The cuts lose only the last byte, nearly everything, and everything. An empty buffer is
  // refused like any other incomplete one.
  for (std::size_t cut : {bytes.size() - 1, std::size_t{13}, std::size_t{11}, std::size_t{0}}) {
    std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(ResourceLibrary::FromBytes(part), nullptr) << cut;
  }
  // A count beyond reason, random bytes.
  std::vector<std::uint8_t> huge = bytes;
  huge[11] = 0x7F;
  EXPECT_EQ(ResourceLibrary::FromBytes(huge), nullptr);
  std::vector<std::uint8_t> noise(5000);
  // A fixed formula (7, 138, 13 and so on, modulo 256) instead of a random source, so a failure
  // repeats on every run.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
  EXPECT_EQ(ResourceLibrary::FromBytes(noise), nullptr);

  // Over-long texts are left out; repeated ids keep the first.
  const std::string longText(20000, 'x');
  // A text of 20000 characters costs only its own entry; the library still loads and its neighbour
  // 147 is kept.
  auto library = ResourceLibrary::FromBytes(ResourceLibrary::Serialize({{146, longText}, {147, "ok"}}));
  ASSERT_TRUE(library);
  // With a null output, Find only tells whether the id is there.
  EXPECT_FALSE(library->Find(146, nullptr));
  EXPECT_TRUE(library->Find(147, nullptr));

  // Directives inside texts used as formats never read what was not given.
  CStResource resource(&config, 0x0409,
                       RootWith("en", {{171, "%s %s %n %p %x %ls"},
                                       {641, "%s %d %d %n"},
                                       {119, "%d %s %s"},
                                       {205, "%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s %n"}}));
  config.SetResourceManager(&resource);
  std::wstring text;
  // One text is supplied, the drive's name. The first %s takes it and every later directive stays
  // in the result as written.
  ASSERT_EQ(resource.DriveText(171, text, 1, false), ST_OK);
  EXPECT_EQ(text, L"Boot Manager %s %n %p %x %ls");
  ASSERT_EQ(resource.StatusTextWithDriveName(ST_ERR_FILE_OPEN, text, 2, false), ST_OK);
  // This is text 119, "%d %s %s", given one text. The %d does not fit it and stays without using
  // it up, the first %s takes the path, and the second finds nothing left.
  EXPECT_EQ(text, L"%d /usbmsc.sb %s");
  // The number 5 skips the %s, which wants a text, and goes to the first %d. The second %d and the
  // %n are left as they stand.
  EXPECT_EQ(SafeFormat(L"%s %d %d %n", {std::int64_t{5}}), L"%s 5 %d %n");
}

// The string tables of a Windows resource library, as the resource compiler
// lays them out: block id/16 + 1 holds the ids from (block - 1) * 16 on, each
// entry a UTF-16 length and that many UTF-16 units, an empty one no text.
std::vector<PeFixtureResource> StringBlocks(const std::map<std::uint32_t, std::string>& texts,
                                            std::uint16_t language = 0x0409) {
  std::map<std::uint32_t, std::vector<std::u16string>> blocks;
  for (const auto& [id, text] : texts) {
    auto& block = blocks[id / 16 + 1];
    block.resize(16);
    block[id % 16] = plat::Utf8ToUtf16(text);
  }
  std::vector<PeFixtureResource> resources;
  for (const auto& [number, entries] : blocks) {
    std::string bytes;
    for (const std::u16string& entry : entries) {
      bytes.push_back(static_cast<char>(entry.size() & 0xFF));
      bytes.push_back(static_cast<char>(entry.size() >> 8));
      for (char16_t unit : entry) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
      }
    }
    resources.push_back({"#6", "#" + std::to_string(number), bytes, language});
  }
  return resources;
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

TEST(WindowsResourceLibraries, TheTextsOfTheirStringTables) {
  // Ids at both ends of a block and beyond one, a text with a character
  // outside the basic plane (a surrogate pair in UTF-16), a Korean library.
  const std::map<std::uint32_t, std::string> texts = {
      {0, "zero"}, {15, "fifteen"}, {16, "sixteen"}, {146, "&Restore"}, {641, "\xec\x8b\x9c\xec\x9e\x91 %d"},
      {642, "\xf0\x9f\x8e\xb5 Kivo"}, {65535, "last"}};
  for (bool sixtyFourBit : {true, false}) {
    std::vector<PeFixtureResource> resources = StringBlocks(texts, 0x0412);
    resources.push_back({"#24", "#2", "<assembly/>"});  // other resources are passed over
    const auto library = ResourceLibrary::FromBytes(Bytes(MakePeFile(sixtyFourBit, resources).bytes));
    ASSERT_TRUE(library) << sixtyFourBit;
    EXPECT_EQ(library->TextCount(), texts.size());
    for (const auto& [id, text] : texts) {
      std::wstring found;
      EXPECT_TRUE(library->Find(id, &found)) << id;
      EXPECT_EQ(plat::WideToUtf8(found), text) << id;
    }
    for (std::uint32_t missing : {1u, 14u, 17u, 147u, 640u})  // empty entries of the same blocks
      EXPECT_FALSE(library->Find(missing, nullptr)) << missing;
  }
  // The program's own file reader takes it as it takes the data file.
  TempDir dir;
  const std::string path = dir.File("res.dll");
  std::ofstream(path, std::ios::binary) << MakePeFile(true, StringBlocks(texts)).bytes;
  std::uint32_t error = 0;
  const auto loaded = ResourceLibrary::Load(path, &error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_TRUE(loaded->Find(146, nullptr));
}

TEST(WindowsResourceLibraries, DamagedOnesDoNotLoad) {
  const PeFixture good = MakePeFile(true, StringBlocks({{146, "&Restore"}, {147, "&Close"}}));
  ASSERT_TRUE(ResourceLibrary::FromBytes(Bytes(good.bytes)));
  // The end of the block's bytes: the fixture puts them last, before the padding.
  const std::size_t end = good.bytes.find_last_not_of('\0') + 1;
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"cut inside the headers", good.bytes.substr(0, 0x90)},
      {"cut inside the resource tree", good.bytes.substr(0, good.firstDataEntry + 4)},
      {"cut inside the last text", good.bytes.substr(0, end - 3)},
      {"no string table, only other resources",
       MakePeFile(true, {{"#24", "#1", "<assembly/>"}, {"FIRM", "IDR_FIRMWARE-128.1.1.5", "zip"}}).bytes},
      {"a named block", MakePeFile(true, {{"#6", "STRINGS", std::string(32, '\0')}}).bytes},
      {"block 0", MakePeFile(true, {{"#6", "#0", std::string(32, '\0')}}).bytes},
      {"a block of fewer than sixteen entries", MakePeFile(true, {{"#6", "#10", std::string(30, '\0')}}).bytes},
      {"an entry longer than its block", MakePeFile(true, {{"#6", "#10", std::string("\x05\0a\0", 4)}}).bytes},
  };
  std::string outside = good.bytes;
  pe_fixture::Put32(outside, good.firstDataEntry + 4, 0x7FFFFFFF);  // the block's size leaves the file
  cases.push_back({"a block leaving the file", outside});
  for (const Case& c : cases) EXPECT_EQ(ResourceLibrary::FromBytes(Bytes(c.bytes)), nullptr) << c.what;

  // Over-long texts are left out, as in the data file.
  const auto library = ResourceLibrary::FromBytes(
      Bytes(MakePeFile(true, StringBlocks({{146, std::string(20000, 'x')}, {147, "ok"}})).bytes));
  ASSERT_TRUE(library);
  EXPECT_FALSE(library->Find(146, nullptr));
  EXPECT_TRUE(library->Find(147, nullptr));
}

// Where the system loads resource libraries itself (Windows), the program
// takes their texts from it: its own reader of the file, which a system
// without that loader relies on, must read every library the build made
// exactly as the system does.
TEST(WindowsResourceLibraries, TheSystemsLoaderAndTheProgramsReaderAgree) {
  for (const char* folder : kFolders) {
    const std::string path = BinFolder() + "/" + kResourceFolder + "/" + folder + ".lproj/res.dll";
    std::map<std::uint32_t, std::wstring> system;
    const std::uint32_t code = plat::os::LoadSystemStringLibrary(path, &system);
    if (code == plat::os::kErrorNotSupported) GTEST_SKIP() << "this system has no loader of resource libraries";
    ASSERT_EQ(code, 0u) << folder;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto library = ResourceLibrary::FromBytes(bytes);
    ASSERT_TRUE(library) << folder;
    EXPECT_EQ(library->TextCount(), system.size()) << folder;
    for (const auto& [id, text] : system) {
      std::wstring read;
      EXPECT_TRUE(library->Find(id, &read)) << folder << " " << id;
      EXPECT_EQ(read, text) << folder << " " << id;
    }
  }
}

TEST_F(Resources, AWindowsLibraryServesTheResourceManager) {
  const auto target = dir.Path() / kResourceFolder / "de.lproj";
  std::filesystem::create_directories(target);
  std::ofstream(target / "res.dll", std::ios::binary)
      << MakePeFile(true, StringBlocks({{146, "&Wiederherstellen"}, {107, "Starte"}}, 0x0407)).bytes;
  CStResource resource(&config, 0x0407, dir.Path().string());
  ASSERT_EQ(resource.GetStatus(), ST_OK);
  EXPECT_NE(resource.StartupLibraryPath().find("de.lproj"), std::string::npos);
  std::wstring text;
  EXPECT_EQ(resource.LoadText(146, text, false), ST_OK);
  EXPECT_EQ(text, L"&Wiederherstellen");
  EXPECT_EQ(resource.LoadText(107, text, false), ST_OK);
  EXPECT_EQ(text, L"Starte Updater...");
}

TEST(SafeFormatting, OnlyWhatWasGiven) {
  struct Case {
    std::wstring format;
    std::vector<FormatArg> args;
    std::wstring expected;
  };
  // A directive is replaced only if the next argument has its type; otherwise it is copied and the
  // argument waits for the next one. Left alignment overrides zero fill, so -42 in "%-05d" becomes
  // "-42" and two spaces. An absurd width is held to 1000 characters: 999 spaces and the "w".
  const std::vector<Case> cases = {
      {L"plain", {}, L"plain"},
      {L"100%% done", {}, L"100% done"},
      {L"a %s b", {std::wstring(L"X")}, L"a X b"},
      {L"%ls|%S", {std::wstring(L"1"), std::wstring(L"2")}, L"1|2"},
      {L"(%d)", {std::int64_t{-42}}, L"(-42)"},
      {L"0x%04X", {std::int64_t{0x1a}}, L"0x001A"},
      // Zeros fill after the sign of a negative number, as printf fills.
      {L"%05d|%-05d|%05i|%05d", {std::int64_t{-42}, std::int64_t{-42}, std::int64_t{-7}, std::int64_t{42}},
       L"-0042|-42  |-0007|00042"},
      {L"%5s|%-5s|", {std::wstring(L"ab"), std::wstring(L"cd")}, L"   ab|cd   |"},
      {L"%s", {std::int64_t{3}}, L"%s"},
      {L"%d", {std::wstring(L"x")}, L"%d"},
      {L"%n%p%f%e", {std::int64_t{1}}, L"%n%p%f%e"},
      {L"trailing %", {}, L"trailing %"},
      {L"%99999999999999s", {std::wstring(L"w")}, std::wstring(999, L' ') + L"w"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeFormat(c.format, c.args), c.expected) << plat::WideToUtf8(c.format);
  // One letter for each directive that takes an argument: s for text, d for a number, with %x
  // counted as one, and ? for an unsupported kind. The %% takes none and leaves no letter.
  EXPECT_EQ(FormatSignature(L"a %s %d %% %x %n"), "sdd?");
}

}  // namespace

// The system's texts in the error boxes speak of this system: a timeout is
// a timeout, not a semaphore's, and no Windows vocabulary is left.
TEST(SystemTexts, SayTheMeaningOnThisSystem) {
  EXPECT_EQ(plat::FormatSystemMessage(plat::ERROR_SEM_TIMEOUT), L"The device did not answer in time.");
  EXPECT_EQ(plat::FormatSystemMessage(plat::ERROR_ACCESS_DENIED), L"Permission denied.");
  // Goes through codes 0 to 1999, not just the two above. The search is for substrings and minds
  // the case, so "handle" also rules out "handled".
  for (plat::DWORD code = 0; code < 2000; ++code) {
    const std::wstring text = plat::FormatSystemMessage(code);
    for (const wchar_t* windows : {L"semaphore", L"handle", L"module", L"storage is available", L"I/O operation",
                                   L"specified", L"Windows", L"process"})
      EXPECT_EQ(text.find(windows), std::wstring::npos) << code << ": " << plat::WideToUtf8(text);
  }
}
