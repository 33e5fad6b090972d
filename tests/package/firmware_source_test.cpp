// The user's firmware packages: the PE resource reader on Windows program
// files of both widths (made by tests/support/pe_fixture.h) and damaged
// ones, and the packages in folder and program-file form going through the
// same descriptor, unpacking and component checks as the carried ones, with
// every damaged form refused, naming its file.
#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/st_config_info.h"
#include "package/firmware_packages.h"
#include "package/firmware_source.h"
#include "package/pe_resources.h"
#include "platform/files.h"
#include "resources/program_resources.h"
#include "support/pe_fixture.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;

std::string Firmware(const std::string& file) { return ReadWholeFile(fs::path(KIVO_FIRMWARE_DIR) / file); }

// A refused file gives an empty list, even if the reader had already stored some entries, and
// leaves the reason in error for the caller to print.
std::vector<PeResource> Read(const std::string& bytes, std::string* error) {
  std::vector<PeResource> found;
  if (!ReadPeResources(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &found, error)) found.clear();
  return found;
}

TEST(PeResources, ReadsTheNamedResourcesOfBothWidths) {
  // The explicit length 3 keeps the NUL inside "b\0c", and EMPTY has no bytes at all, so sizes
  // must come from the file's own data entries, and a resource of size 0 must still be listed.
  const std::vector<PeFixtureResource> carried = {
      {"DESC", "IDR_DESC", "<plist/>"},
      {"FIRM", "IDR_FIRMWARE-128.1.1.5", std::string(1000, 'a')},
      {"FIRM", "IDR_FIRMWARE-129.1.1.5", std::string("b\0c", 3)},
      {"FIRM", "EMPTY", ""}};
  for (bool sixtyFour : {false, true}) {
    const PeFixture pe = MakePeFile(sixtyFour, carried);
    std::string error;
    const std::vector<PeResource> found = Read(pe.bytes, &error);
    // Equal counts, together with the search below finding each wanted type and name, also rule
    // out extra resources, as the four names differ. The order in which the reader lists them is
    // left open.
    ASSERT_EQ(found.size(), carried.size()) << sixtyFour << " " << error;
    for (const PeFixtureResource& want : carried) {
      bool seen = false;
      for (const PeResource& r : found) {
        if (r.type != want.type || r.name != want.name) continue;
        seen = true;
        // The offset counts from the start of the file, not from the section or the load address,
        // so it can index the file's bytes directly.
        EXPECT_EQ(pe.bytes.substr(r.offset, r.size), want.data) << want.name;
      }
      EXPECT_TRUE(seen) << sixtyFour << " " << want.type << "/" << want.name;
    }
  }
}

void Put32(std::string& b, std::size_t at, std::uint32_t v) { pe_fixture::Put32(b, at, v); }

TEST(PeResources, DamagedFilesAreRefusedSayingWhatIsWrong) {
  struct Case {
    const char* what;
    // Changes the copy in place. The fixture supplies the positions that move with the file's
    // width or its resources.
    std::function<void(const PeFixture&, std::string&)> damage;
    const char* says;
  };
  // The fixed offsets rely on the PE header starting at 0x40: 0x41 is the E of its signature, and
  // 0x58 is 0x40 plus 4 signature bytes plus 20 of file header, where the optional header's magic
  // begins. 0x3C holds the pointer to the PE header. In a directory entry the top bit marks a
  // subdirectory or a string name and the low 31 bits are an offset; 0x40 without that bit
  // therefore points straight at data from the type level.
  const Case cases[] = {
      {"not a program file", [](const PeFixture&, std::string& b) { b[0] = 'Z'; }, "MZ"},
      {"PE header beyond the file", [](const PeFixture&, std::string& b) { Put32(b, 0x3C, 0xFFFFFFF0u); },
       "cut short"},
      {"no PE signature", [](const PeFixture&, std::string& b) { b[0x41] = 'X'; }, "no PE header"},
      {"unknown optional header", [](const PeFixture&, std::string& b) { b[0x58] = 0x07; }, "neither 32- nor 64-bit"},
      {"no resources", [](const PeFixture& f, std::string& b) { Put32(b, f.resourceDirectoryField, 0); },
       "no resources"},
      {"resource directory outside every section",
       [](const PeFixture& f, std::string& b) { Put32(b, f.resourceDirectoryField, 0x7FFF0000u); }, "outside the file"},
      {"section beyond the file", [](const PeFixture& f, std::string& b) { Put32(b, f.sectionHeader + 20, 0x7FFFFF00u); },
       "outside the file"},
      {"type directory out of bounds",
       [](const PeFixture& f, std::string& b) { Put32(b, f.firstTypeEntry + 4, 0x80000000u | 0x00FFFFFFu); },
       "outside the resource section"},
      {"name string out of bounds",
       [](const PeFixture& f, std::string& b) { Put32(b, f.firstTypeEntry, 0x80000000u | 0x00FFFFFFu); },
       "name lies outside"},
      {"name string longer than the section",
       [](const PeFixture& f, std::string& b) { pe_fixture::Put16(b, f.firstNameString, 0xFFFF); }, "name lies outside"},
      {"an empty name", [](const PeFixture& f, std::string& b) { pe_fixture::Put16(b, f.firstNameString, 0); },
       "name is empty"},
      {"data beyond the file", [](const PeFixture& f, std::string& b) { Put32(b, f.firstDataEntry, 0x00F00000u); },
       "outside the file"},
      {"data longer than its section",
       [](const PeFixture& f, std::string& b) { Put32(b, f.firstDataEntry + 4, 0x10000000u); }, "outside the file"},
      {"too many entries",
       [](const PeFixture& f, std::string& b) { pe_fixture::Put16(b, f.rootDirectory + 14, 0xFFFF); },
       "outside the resource section"},
      {"a type that leads to data at once",
       [](const PeFixture& f, std::string& b) { Put32(b, f.firstTypeEntry + 4, 0x40); }, "too early"},
  };
  for (bool sixtyFour : {false, true}) {
    const PeFixture pe = MakePeFile(sixtyFour, {{"DESC", "IDR_DESC", "<plist/>"}, {"FIRM", "IDR_FIRMWARE-1", "zz"}});
    for (const Case& c : cases) {
      // A fresh copy for each case, so one damage can't hide behind the refusal caused by another.
      std::string bytes = pe.bytes;
      c.damage(pe, bytes);
      std::string error;
      std::vector<PeResource> found;
      EXPECT_FALSE(ReadPeResources(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &found, &error))
          << c.what;
      // The list must be empty after a refusal. This calls the reader directly, because Read()
      // would clear the list itself and hide leftovers.
      EXPECT_TRUE(found.empty()) << c.what;
      EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
    // Cut short anywhere before the end of its last resource's bytes.
    std::string error;
    std::size_t end = 0;
    for (const PeResource& r : Read(pe.bytes, &error)) end = std::max(end, r.offset + r.size);
    // If reading the undamaged file failed, end would stay 0 and the loop below would pass without
    // testing a single length.
    ASSERT_GT(end, 0u);
    // The buffer stays whole and just the length passed in shrinks. Length end itself is not
    // tried, since whatever follows the last resource's bytes may be padding.
    for (std::size_t size = 0; size < end; ++size) {
      std::vector<PeResource> found;
      EXPECT_FALSE(ReadPeResources(reinterpret_cast<const std::uint8_t*>(pe.bytes.data()), size, &found, &error))
          << "cut at " << size;
    }
  }
}

// A zip of the given files.
std::string Zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile zip = zipOpen(path.string().c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, data] : entries) {
    zip_fileinfo info{};
    zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
    zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(zip);
  }
  // Closing writes the zip's central directory, so the file can't be read back as an archive
  // before this.
  zipClose(zip, nullptr);
  return ReadWholeFile(path);
}

// The names serve both to compare unpacked folders and to build the headerless archive, which
// therefore lacks no file and differs in usbmsc.sb alone.
const char* const kFiles[] = {"bootmanager.sb", "usbmsc.sb", "stmpsys.sb", "resource.bin", "extra.bin", "manifest.plist"};

class UserPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are settled before any package is unpacked, so code that picks its temporary
    // folder from them stays inside the test's own.
    test_host::UnsetVariable("XDG_RUNTIME_DIR");
    test_host::SetVariable("TMPDIR", temp.Path());
    InstallProgramResources();
    descriptor = ReadWholeFile(fs::path(KIVO_SOURCE_DIR) / "resources/descriptor/desc.plist");
    for (int family : {128, 129}) archive[family] = Firmware(std::to_string(family) + ".zip");
  }
  // The environment belongs to the whole process; left set, TMPDIR would still name this test's
  // folder in the tests that follow.
  void TearDown() override { test_host::UnsetVariable("TMPDIR"); }

  // A folder of packages; extra: files to add or (empty text) leave out.
  std::string Folder(const std::map<std::string, std::string>& changed = {}) {
    // The counter gives each call a new path, because a test builds several folders and program
    // files before using the first.
    const fs::path folder = given.Path() / ("folder" + std::to_string(++made));
    fs::create_directories(folder);
    std::map<std::string, std::string> files = {{"desc.plist", descriptor},
                                                {"IDR_FIRMWARE-128.1.1.5.zip", archive[128]},
                                                {"IDR_FIRMWARE-129.1.1.5.zip", archive[129]}};
    // Entries replace the defaults by name: {"desc.plist", ""} leaves a folder with the two
    // archives and no descriptor.
    for (const auto& [name, data] : changed) files[name] = data;
    // The stream is a temporary, so the file is flushed and closed at the end of its statement,
    // before the folder is used.
    for (const auto& [name, data] : files)
      if (!data.empty()) std::ofstream(folder / name, std::ios::binary) << data;
    return folder.string();
  }
  // cut is the number of bytes to keep, with 0 meaning the whole file.
  std::string Program(bool sixtyFour, const std::vector<PeFixtureResource>& resources, std::size_t cut = 0) {
    std::string bytes = MakePeFile(sixtyFour, resources).bytes;
    if (cut != 0) bytes.resize(cut);
    return given.Write("program" + std::to_string(++made) + ".exe", bytes);
  }
  // The order matters: the damaged cases halve entry 1 and erase entry 2 by position. The names
  // carry no .zip, unlike those in a folder, and the ICON entry must not disturb the search.
  std::vector<PeFixtureResource> Carried() {
    return {{"DESC", "IDR_DESC", descriptor},
            {"FIRM", "IDR_FIRMWARE-128.1.1.5", archive[128]},
            {"FIRM", "IDR_FIRMWARE-129.1.1.5", archive[129]},
            {"ICON", "#1", "not looked at"}};
  }

  // The start-up's package work over the given packages: "" when every
  // family unpacked and checked, else what failed and the file it names.
  std::string Use(const std::string& path, bool* test = nullptr) {
    // Declared before packages, so it is destroyed after the object that was given its module.
    CFirmwareSource source;
    if (!source.Load(path)) return "load: " + source.ErrorFile() + ": " + source.Error();
    CFirmwarePackages packages(&config);
    packages.SetModule(source.Module());
    packages.LoadPackageDescriptor();
    // Not reached when loading fails; the caller's value then stays as it was.
    if (test != nullptr) *test = packages.CarriesTestFirmware();
    std::string failed;
    for (int family : {128, 129}) {
      if (!packages.EnsureFirmwareUnpacked(family)) {
        failed = "unpack " + std::to_string(family) + ": " + source.Origin("FIRM", packages.FailedArchive()) + " " +
                 packages.UnpackFailed().file + " " + packages.UnpackFailed().detail;
        break;
      }
      std::string file, why;
      // Unpacking without an error is not enough: the archive with a headerless usbmsc.sb is a
      // valid zip and is refused here.
      if (!packages.CheckUnpackedComponents(family, &file, &why)) {
        failed = "check " + std::to_string(family) + ": " + file + " " + why;
        break;
      }
      // A difference is reported as a test failure of its own and does not appear in the returned
      // text.
      const fs::path folder = family == 128 ? packages.Folder128() : packages.Folder129();
      for (const char* name : kFiles)
        EXPECT_EQ(ReadWholeFile(folder / name), Firmware(std::to_string(family) + "/" + name)) << path << " " << name;
    }
    // The failures above break out of the loop instead of returning, so the folders are deleted
    // after them too.
    packages.DeleteUnpackFolders();
    return failed;
  }

  TempDir temp, given;
  CStConfigInfo config;
  std::string descriptor;
  std::map<int, std::string> archive;
  int made = 0;
};

TEST_F(UserPackages, FolderAndProgramFilesOfBothWidthsUnpackAsTheCarriedOnes) {
  for (const std::string& path : {Folder(), Program(false, Carried()), Program(true, Carried())}) {
    // Starts as the opposite of the expected answer, so the check below also fails if Use() never
    // sets it.
    bool test = true;
    EXPECT_EQ(Use(path, &test), "") << path;
    EXPECT_FALSE(test) << path << ": the user's packages are no test firmware";
  }
  // The program's own packages are the generated test firmware, and say so;
  // so does a program file that carries the marker.
  CFirmwarePackages own(&config);
  // No module is set here, so the answer is about the program's own resources.
  EXPECT_TRUE(own.CarriesTestFirmware());
  std::vector<PeFixtureResource> marked = Carried();
  // The packages stay the same as in the unmarked file above, so the marker alone turns the
  // answer.
  marked.push_back({"KIVO", "IDR_TEST_FIRMWARE", "test"});
  bool test = false;
  EXPECT_EQ(Use(Program(true, marked), &test), "");
  EXPECT_TRUE(test);
}

TEST_F(UserPackages, DamagedPackagesAreRefusedNamingTheFile) {
  // An archive whose usbmsc.sb lost its version header.
  const fs::path source = fs::path(KIVO_FIRMWARE_DIR) / "129";
  std::vector<std::pair<std::string, std::string>> entries;
  for (const char* name : kFiles) {
    std::string data = ReadWholeFile(source / name);
    // The marker is 5 bytes, 0x1A and four letters; cutting after it drops the version header and
    // leaves the bare image.
    if (std::string(name) == "usbmsc.sb") data = data.substr(data.find("\x1aSTMP") + 5);
    entries.emplace_back(name, data);
  }
  const std::string headerless = Zip(given.Path() / "headerless.zip", entries);
  std::vector<PeFixtureResource> without129 = Carried();
  without129.erase(without129.begin() + 2);
  std::vector<PeFixtureResource> corrupt = Carried();
  // The program file around the halved archive stays well formed, so the refusal must come from
  // unpacking and name the resource.
  corrupt[1].data = corrupt[1].data.substr(0, corrupt[1].data.size() / 2);
  const std::size_t full = MakePeFile(false, Carried()).bytes.size();
  struct Case {
    std::string path;
    const char* says;  // in what failed
  };
  // Family 128 is handled first, so the "129" cases also need 128 to pass. A cut at 100 bytes ends
  // 12 bytes into the optional header, which starts at 88, hence "cut short"; half the file keeps
  // the headers but loses section data, hence "outside the file".
  const std::vector<Case> cases = {
      {given.File("missing"), "no such folder or file"},
      {Folder({{"desc.plist", ""}}), "desc.plist: the folder holds no package descriptor"},
      {Folder({{"IDR_FIRMWARE-129.1.1.5.zip", ""}}), "unpack 129"},
      {Folder({{"IDR_FIRMWARE-128.1.1.5.zip", archive[128].substr(0, 4000)}}),
       "IDR_FIRMWARE-128.1.1.5.zip"},
      {Folder({{"IDR_FIRMWARE-129.1.1.5.zip", headerless}}), "check 129: usbmsc.sb its version header"},
      {Program(false, Carried(), full / 2), "outside the file"},
      {Program(true, Carried(), 100), "cut short"},
      {Program(true, {{"FIRM", "IDR_FIRMWARE-128.1.1.5", archive[128]}}), "no package descriptor"},
      {Program(false, without129), "unpack 129"},
      {Program(true, corrupt), "(resource FIRM/IDR_FIRMWARE-128.1.1.5)"},
  };
  for (const Case& c : cases) {
    const std::string failed = Use(c.path);
    // A package wrongly accepted gives "", which contains none of the fragments, so it fails here
    // as well.
    EXPECT_NE(failed.find(c.says), std::string::npos) << c.path << ": " << failed;
  }
}

}  // namespace
