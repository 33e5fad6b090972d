#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <minizip/zip.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "package/firmware_info.h"
#include "package/firmware_packages.h"
#include "package/unpack.h"
#include "platform/files.h"
#include "resources/program_resources.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;

// What an unpack folder of process pid records (in this process's namespace).
std::string OwnerRecord(pid_t pid) { return std::to_string(pid) + " " + fs::read_symlink("/proc/self/ns/pid").string() + "\n"; }

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder).string());
  return names;
}

// Every test gets a temporary folder of its own as the user's temporary
// folder; the unpack folders go to the user's private folder inside it.
class Unpacking : public ::testing::Test {
 protected:
  void SetUp() override {
    outsideDir = std::make_unique<TempDir>();  // before the temporary folder changes
    temp = std::make_unique<TempDir>();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) savedRuntime = runtime;
    test_host::UnsetVariable("XDG_RUNTIME_DIR");
    test_host::SetVariable("TMPDIR", temp->Path());
    ASSERT_EQ(plat::GetPrivateTempFolder(&rootText), plat::ERROR_SUCCESS);
    root = rootText;
    InstallProgramResources();
  }
  void TearDown() override {
    test_host::UnsetVariable("TMPDIR");
    if (!savedRuntime.empty()) test_host::SetVariable("XDG_RUNTIME_DIR", savedRuntime.c_str());
  }
  std::size_t EntriesIn(const fs::path& folder) const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
  std::unique_ptr<TempDir> outsideDir;
  std::unique_ptr<TempDir> temp;
  std::string savedRuntime;
  std::string rootText;
  fs::path root;  // the private folder: <temp>/kivo-<uid>
  CStConfigInfo config;
};

TEST_F(Unpacking, BothFamiliesUnpackIntoPrivateFoldersThatEqualTheBuild) {
  CFirmwarePackages packages(&config);
  ASSERT_TRUE(packages.LoadPackageDescriptor());
  ASSERT_TRUE(packages.EnsureFirmwareUnpacked(128));
  ASSERT_TRUE(packages.EnsureFirmwareUnpacked(129));
  ASSERT_NE(packages.Folder128(), packages.Folder129());
  EXPECT_EQ(config.GetFirmwareFolder128(), packages.Folder128());
  EXPECT_EQ(config.GetFirmwareFolder129(), packages.Folder129());
  const std::set<std::string> expected = {"~Firmware",    "bootmanager.sb", "usbmsc.sb",      "stmpsys.sb",
                                          "resource.bin", "extra.bin",      "manifest.plist", ".owner"};
  for (int family : {128, 129}) {
    const fs::path folder = family == 128 ? packages.Folder128() : packages.Folder129();
    EXPECT_EQ(folder.parent_path(), root) << family;
    EXPECT_EQ(Names(folder), expected) << family;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the unpack folder is the user's own";
    EXPECT_EQ(ReadWholeFile(folder / ".owner"), OwnerRecord(::getpid())) << "the folder names its owner";
    for (const std::string& name : expected) {
      if (name == "~Firmware" || name == ".owner") continue;
      EXPECT_EQ(ReadWholeFile(folder / name), ReadWholeFile(fs::path(KIVO_FIRMWARE_DIR) / std::to_string(family) / name))
          << family << " " << name;
    }
  }
  EXPECT_EQ(fs::file_size(fs::path(packages.Folder129()) / "usbmsc.sb"), 268924u);
  // Unpacking is done once per family.
  const std::string first = packages.Folder128();
  EXPECT_TRUE(packages.EnsureFirmwareUnpacked(128));
  EXPECT_EQ(packages.Folder128(), first);
  EXPECT_EQ(EntriesIn(root), 2u);
  EXPECT_EQ(EntriesIn(temp->Path()), 1u) << "nothing but the private folder in the temporary folder";
  EXPECT_EQ(CFirmwarePackages::LiveUnpackFolders(),
            (std::vector<std::string>{packages.Folder128(), packages.Folder129()}));
  // And at exit nothing is left behind.
  packages.DeleteUnpackFolders();
  EXPECT_EQ(EntriesIn(root), 0u);
  EXPECT_TRUE(CFirmwarePackages::LiveUnpackFolders().empty());
}

// What an interrupted run deletes: the folders of every live package list,
// from whatever thread asks.
TEST_F(Unpacking, TheLiveFoldersCanBeDeletedFromAnotherThread) {
  auto packages = std::make_unique<CFirmwarePackages>(&config);
  ASSERT_TRUE(packages->LoadPackageDescriptor());
  ASSERT_TRUE(packages->EnsureFirmwareUnpacked(128));
  ASSERT_TRUE(packages->EnsureFirmwareUnpacked(129));
  ASSERT_EQ(EntriesIn(root), 2u);
  std::thread([] { CFirmwarePackages::DeleteLiveUnpackFolders(); }).join();
  EXPECT_EQ(EntriesIn(root), 0u);
  // A list that goes away takes its folders off the live list.
  packages = std::make_unique<CFirmwarePackages>(&config);
  packages->LoadPackageDescriptor();
  ASSERT_TRUE(packages->EnsureFirmwareUnpacked(128));
  EXPECT_EQ(CFirmwarePackages::LiveUnpackFolders().size(), 1u);
  const std::string kept = packages->Folder128();
  packages.reset();
  EXPECT_TRUE(CFirmwarePackages::LiveUnpackFolders().empty());
  EXPECT_TRUE(fs::exists(kept));  // deleting is the owner's clean-up, not the destructor's
}

TEST_F(Unpacking, FailuresLeaveARegisteredFolder) {
  CFirmwarePackages packages(&config);
  packages.LoadDescriptorText(
      "<dict><key>buildID</key><integer>18186240</integer><key>updaterFamily</key><integer>129</integer>"
      "<key>bundleType</key><string>web</string></dict>");
  // "web" in lower case takes the cabinet route, which refuses a zip.
  EXPECT_FALSE(packages.EnsureFirmwareUnpacked(129));
  ASSERT_FALSE(packages.Folder129().empty());
  EXPECT_EQ(Names(packages.Folder129()), (std::set<std::string>{"~Firmware", ".owner"}));
  EXPECT_TRUE(packages.EnsureFirmwareUnpacked(129));  // a second call returns at once
  // A family the descriptor lacks: an empty folder, registered.
  EXPECT_FALSE(packages.EnsureFirmwareUnpacked(128));
  EXPECT_EQ(Names(packages.Folder128()), std::set<std::string>{".owner"});
  packages.DeleteUnpackFolders();
  EXPECT_FALSE(fs::exists(packages.Folder128()));
  EXPECT_FALSE(fs::exists(packages.Folder129()));
}

// A zip of our own, entry by entry, possibly with hostile names.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
             bool symlinkLast = false) {
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    zip_fileinfo info{};
    info.tmz_date = {8, 6, 5, 4, 2, 2021};  // 2021-03-04 05:06:08
    if (symlinkLast && i + 1 == entries.size()) info.external_fa = (0120777u << 16);
    // Made on Unix (3) so that the link attribute counts.
    ASSERT_EQ(zipOpenNewFileInZip4(zip, entries[i].first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   6, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0),
              ZIP_OK);
    zipWriteInFileInZip(zip, entries[i].second.data(), static_cast<unsigned>(entries[i].second.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
}

TEST_F(Unpacking, ZipEntriesNeverLeaveTheFolder) {
  const fs::path folder = temp->Path() / "dest";
  fs::create_directories(folder / "sub");
  const std::string zip = temp->File("hostile.zip");
  MakeZip(zip, {{"good.bin", "1"},
                {"nested/deeper/file.txt", "2"},
                {"../escape.txt", "x"},
                {"nested/../../escape2.txt", "x"},
                {"/tmp/absolute.txt", "x"},
                {"C:\\windows\\evil.txt", "x"},
                {"..\\backslash.txt", "x"},
                {"folder/", ""},
                {"link", "/etc/passwd"}},
          true);
  EXPECT_EQ(ExtractZipToFolder(zip, folder.string()), 0);
  EXPECT_EQ(ReadWholeFile(folder / "good.bin"), "1");
  EXPECT_EQ(ReadWholeFile(folder / "nested/deeper/file.txt"), "2");
  EXPECT_TRUE(fs::is_directory(folder / "folder"));
  EXPECT_FALSE(fs::exists(folder / "link"));
  EXPECT_FALSE(fs::exists(temp->Path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(temp->Path() / "escape2.txt"));
  EXPECT_FALSE(fs::exists("/tmp/absolute.txt"));
  EXPECT_FALSE(fs::exists(temp->Path() / "backslash.txt"));
  EXPECT_EQ(Names(folder), (std::set<std::string>{"sub", "good.bin", "nested", "nested/deeper",
                                                   "nested/deeper/file.txt", "folder"}));
  // The entry's time, taken as local time.
  std::tm local{};
  struct stat written {};
  ASSERT_EQ(::stat((folder / "good.bin").c_str(), &written), 0);
  localtime_r(&written.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2021);
  EXPECT_EQ(local.tm_min, 6);

  // A file that is no zip, and one cut short.
  EXPECT_EQ(ExtractZipToFolder(temp->File("missing.zip"), folder.string()), 1);
  const std::string whole = ReadWholeFile(zip);
  temp->Write("cut.zip", whole.substr(0, whole.size() / 2));
  EXPECT_NE(ExtractZipToFolder(temp->File("cut.zip"), folder.string()), 0);
  std::string broken = whole;
  broken[60] = static_cast<char>(broken[60] ^ 0x55);  // inside the first entry's data
  temp->Write("broken.zip", broken);
  fs::remove_all(folder);
  fs::create_directories(folder);
  EXPECT_NE(ExtractZipToFolder(temp->File("broken.zip"), folder.string()), 0);
}

namespace {

// Bytes that do not compress, so that an archive holds them at full size.
std::string Noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// A cabinet made by gcab of the files given (name, content), in folder.
std::string MakeCabinet(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path source = folder / "cab-source";
  fs::create_directories(source);
  std::string names;
  for (const auto& [name, content] : files) {
    std::ofstream(source / name, std::ios::binary) << content;
    names += " " + name;
  }
  const std::string cab = (folder / "made.cab").string();
  EXPECT_EQ(std::system(("cd " + source.string() + " && gcab -c -z " + cab + names + " > /dev/null").c_str()), 0);
  return ReadWholeFile(cab);
}

// Unpacks archive (a zip into folder, or a cabinet into its own folder) in a
// child process whose files may grow to at most limit bytes (0: no limit),
// SIGXFSZ ignored so that a write beyond fails as on a full disk. The
// failure as the child saw it; file empty when it unpacked everything.
UnpackFailure UnpackInChild(bool zip, const std::string& archive, const std::string& folder, rlim_t limit) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    if (limit != 0) {
      const rlimit bound{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &bound);
    }
    UnpackFailure failure;
    const bool ok = zip ? ExtractZipToFolder(archive, folder, &failure) == 0 : ExtractCabinet(archive, &failure);
    const std::string answer = (ok ? std::string() : failure.file) + "\n" + std::to_string(failure.systemError) +
                               "\n" + failure.detail;
    if (::write(pipeFds[1], answer.data(), answer.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  UnpackFailure failure;
  std::istringstream lines(answer);
  std::string number;
  std::getline(lines, failure.file);
  std::getline(lines, number);
  std::getline(lines, failure.detail);
  failure.systemError = number.empty() ? -1 : std::stoi(number);
  return failure;
}

}  // namespace

// A damaged entry, or a disk that fills while an entry is written: the
// unpacking fails, names the entry and why (the system's error, or the
// damage), and deletes what it had written of that entry; the entries
// before it stay whole. Zip archives and cabinets alike.
TEST_F(Unpacking, AFailedEntryIsNamedAndLeavesNoPartialFile) {
  const std::string small = "first entry", big = Noise(200000);
  struct Case {
    const char* name;
    bool zip;
    bool damaged;  // else the disk fills
  };
  const Case cases[] = {
      {"zip, damaged", true, true},
      {"zip, full disk", true, false},
      {"cabinet, damaged", false, true},
      {"cabinet, full disk", false, false},
  };
  for (const Case& c : cases) {
    const fs::path folder = root / "unpack";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string bytes;
    if (c.zip) {
      MakeZip(temp->File("made.zip"), {{"a.txt", small}, {"big.bin", big}});
      bytes = ReadWholeFile(temp->File("made.zip"));
    } else {
      bytes = MakeCabinet(temp->Path(), {{"a.txt", small}, {"big.bin", big}});
    }
    // In the middle of the big entry's data.
    if (c.damaged) bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
    const std::string archive = (folder / "~Firmware").string();
    std::ofstream(archive, std::ios::binary) << bytes;
    const UnpackFailure failure =
        UnpackInChild(c.zip, archive, folder.string(), c.damaged ? 0 : static_cast<rlim_t>(bytes.size() + 1) / 2);
    EXPECT_EQ(failure.file, "big.bin") << c.name;
    if (c.damaged) {
      EXPECT_EQ(failure.systemError, 0) << c.name;
      EXPECT_FALSE(failure.detail.empty()) << c.name;
    } else {
      EXPECT_EQ(failure.systemError, EFBIG) << c.name;
    }
    EXPECT_FALSE(fs::exists(folder / "big.bin")) << c.name << ": nothing half written stays";
    EXPECT_EQ(ReadWholeFile(folder / "a.txt"), small) << c.name;
  }
  // And the archive itself, when the disk fills as it is written.
  const std::string archive = (root / "archive").string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit bound{50000, 50000};
    ::setrlimit(RLIMIT_FSIZE, &bound);
    ::_exit(WriteArchiveFile(archive, big.data(), big.size()) ? 0 : (errno == EFBIG ? 3 : 4));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_TRUE(WriteArchiveFile(archive, big.data(), big.size()));
  EXPECT_EQ(ReadWholeFile(archive), big);
}

// The folders a run leaves when it is killed are removed by a later one:
// those whose recorded owner is gone, never one whose owner lives, one
// whose owner is not recorded (or recorded in another process id
// namespace, as a container sharing the folder would), a link, or anything
// but a numbered folder.
TEST_F(Unpacking, TheFoldersOfAKilledRunAreRemovedByALaterOne) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);  // reaped: no process has this id now
  auto folder = [&](const std::string& name, const std::string& owner) {
    fs::create_directories(root / name / "inner");
    std::ofstream(root / name / "inner/file") << "x";
    if (!owner.empty()) std::ofstream(root / name / kUnpackOwnerFile) << owner;
  };
  folder("1700000001", OwnerRecord(gone));              // abandoned
  folder("-1700000002", OwnerRecord(gone));             // abandoned, a negative number
  folder("1700000003", OwnerRecord(::getpid()));        // this process: alive
  folder("1700000004", "");                             // no owner recorded
  folder("1700000005", "not a number\n");
  folder("1700000008", std::to_string(gone) + " pid:[1]\n");  // another namespace's process
  folder("1700000009", std::to_string(gone) + "\n");   // no namespace recorded
  folder("firmware", OwnerRecord(gone));                // not a name of ours
  folder("1700000010", "");                             // its owner file a FIFO: never waited on
  ASSERT_EQ(::mkfifo((root / "1700000010" / kUnpackOwnerFile).c_str(), 0600), 0);
  fs::create_directories(outsideDir->Path() / "victim");
  std::ofstream(outsideDir->Path() / "victim" / kUnpackOwnerFile) << OwnerRecord(gone);
  fs::create_directory_symlink(outsideDir->Path() / "victim", root / "1700000006");
  std::ofstream(root / "1700000007") << OwnerRecord(gone);  // a file
  EXPECT_EQ(RemoveAbandonedUnpackFolders(), 2);
  EXPECT_FALSE(fs::exists(root / "1700000001"));
  EXPECT_FALSE(fs::exists(root / "-1700000002"));
  for (const char* kept : {"1700000003", "1700000004", "1700000005", "1700000008", "1700000009", "firmware",
                           "1700000007", "1700000010"})
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(root / "1700000006"));
  EXPECT_TRUE(fs::exists(outsideDir->Path() / "victim" / kUnpackOwnerFile));
  // A folder this process makes is recorded as its own.
  std::string made;
  ASSERT_TRUE(CreateUniqueTempFolder(&made));
  EXPECT_EQ(ReadWholeFile(fs::path(made) / kUnpackOwnerFile), OwnerRecord(::getpid()));
  EXPECT_EQ(RemoveAbandonedUnpackFolders(), 0);
  EXPECT_TRUE(fs::exists(made));
}

TEST_F(Unpacking, SafeNames) {
  struct Case {
    const char* name;
    const char* safe;
  };
  const Case cases[] = {{"a.bin", "a.bin"},      {"a/b/c", "a/b/c"},       {"a\\b", "a/b"},      {"./a", "a"},
                        {"a//b", "a/b"},         {"dir/", "dir/"},         {"../a", ""},         {"a/../b", ""},
                        {"/etc/passwd", ""},     {"\\\\server\\x", ""},    {"C:x", ""},          {"c:\\x", ""},
                        {"", ""},                {"..", ""},               {"a/..", ""}};
  for (const Case& c : cases) EXPECT_EQ(SafeEntryName(c.name), c.safe) << c.name;
}

TEST_F(Unpacking, CabinetsMadeByGcab) {
  const fs::path source = temp->Path() / "source";
  fs::create_directories(source);
  std::ofstream(source / "a.txt") << "hello";
  std::ofstream(source / "b.bin") << std::string(70000, 'b');
  ASSERT_EQ(std::system(("cd " + source.string() + " && touch -d '2021-03-04 05:06:08' a.txt b.bin && gcab -c -z " +
                         (temp->Path() / "fw.cab").string() + " a.txt b.bin > /dev/null")
                            .c_str()),
            0);
  // Mark b.bin read-only in its file record (gcab writes the archive attribute only).
  std::string cab = ReadWholeFile(temp->Path() / "fw.cab");
  const std::size_t at = cab.find("b.bin");
  ASSERT_NE(at, std::string::npos);
  cab[at - 2] = 0x21;
  const fs::path dest = root / "unpack";
  fs::create_directories(dest);
  std::ofstream(dest / "~Firmware", std::ios::binary) << cab;
  ASSERT_TRUE(ExtractCabinet((dest / "~Firmware").string()));
  EXPECT_EQ(ReadWholeFile(dest / "a.txt"), "hello");
  EXPECT_EQ(ReadWholeFile(dest / "b.bin"), std::string(70000, 'b'));
  struct stat st {};
  ASSERT_EQ(::stat((dest / "b.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);  // read-only
  ASSERT_EQ(::stat((dest / "a.txt").c_str(), &st), 0);
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2021);
  EXPECT_EQ(local.tm_mon + 1, 3);
  EXPECT_EQ(local.tm_hour, 5);

  // Not a cabinet, and a cabinet cut short.
  temp->Write("plain.cab", "this is no cabinet");
  EXPECT_FALSE(ExtractCabinet(temp->File("plain.cab")));
  temp->Write("cut/~Firmware", cab.substr(0, cab.size() - 40));
  EXPECT_FALSE(ExtractCabinet(temp->File("cut/~Firmware")));
  // The deletion removes read-only files too.
  EXPECT_TRUE(DeleteFolderTree(dest.string()));
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(Unpacking, DeletionStaysInsideThePrivateFolder) {
  TempDir& outside = *outsideDir;  // not under our temporary folder
  outside.Write("keep.txt", "precious");
  fs::create_directories(root / "tree/inner");
  std::ofstream(root / "tree/inner/f") << "x";
  fs::create_symlink(outside.Path(), root / "tree/link-to-outside");
  fs::create_symlink(outside.File("keep.txt"), root / "tree/file-link");
  fs::create_symlink(outside.Path(), root / "toplink");
  ASSERT_EQ(::mkfifo((root / "tree/inner/pipe").c_str(), 0600), 0);  // removed, never opened
  fs::create_directories(temp->Path() / "beside");  // in the temporary folder, not in the private one

  for (const std::string& refused :
       {outside.Path().string(), temp->Path().string(), root.string(), root.string() + "/", root.string() + "/.",
        root.string() + "/tree/..", (temp->Path() / "beside").string(),
        root.string() + "/../" + fs::path(outside.Path()).filename().string(), std::string(""), std::string("tree"),
        "/x" + root.string() + "/tree"})
    EXPECT_FALSE(DeleteFolderTree(refused)) << refused;
  EXPECT_TRUE(fs::exists(outside.File("keep.txt")));
  EXPECT_TRUE(fs::exists(root / "tree/inner/f"));
  EXPECT_TRUE(fs::exists(temp->Path() / "beside"));

  EXPECT_TRUE(DeleteFolderTree(root.string() + "\\tree"));
  EXPECT_FALSE(fs::exists(root / "tree"));
  EXPECT_TRUE(DeleteFolderTree((root / "toplink").string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "toplink")));
  EXPECT_EQ(ReadWholeFile(outside.File("keep.txt")), "precious");
}

// A link in the middle of the path cannot lead the deletion out of the
// private folder: the folders above the last part are resolved first.
TEST_F(Unpacking, DeletionResolvesLinksInTheMiddleOfThePath) {
  TempDir& outside = *outsideDir;
  fs::create_directories(outside.Path() / "victim/inner");
  outside.Write("victim/inner/keep.txt", "precious");
  fs::create_symlink(outside.Path(), root / "link");
  fs::create_directories(root / "real");
  fs::create_symlink(root / "real", root / "inside-link");
  fs::create_directories(root / "real/unpacked");

  const std::string throughLink = (root / "link/victim").string();
  EXPECT_EQ(CheckedDeletionPath(throughLink), "");
  EXPECT_FALSE(DeleteFolderTree(throughLink));
  EXPECT_FALSE(DeleteFolderTree((root / "link/victim/inner").string()));
  EXPECT_FALSE(DeleteFolderTree((root / "link/../victim").string()));  // ".." after a link leaves the folder
  EXPECT_EQ(ReadWholeFile(outside.Path() / "victim/inner/keep.txt"), "precious");

  // A link that stays inside is followed to where it leads, and is kept.
  EXPECT_EQ(CheckedDeletionPath((root / "inside-link/unpacked").string()), (root / "real/unpacked").string());
  EXPECT_TRUE(DeleteFolderTree((root / "inside-link/unpacked").string()));
  EXPECT_FALSE(fs::exists(root / "real/unpacked"));
  EXPECT_TRUE(fs::is_symlink(root / "inside-link"));
}

// The temporary folder itself may be a link: the private folder is found
// through it, and the deletion is judged on real paths.
TEST_F(Unpacking, TheTemporaryFolderMayBeALink) {
  const fs::path link = outsideDir->Path() / "tmp-link";
  fs::create_symlink(temp->Path(), link);
  test_host::SetVariable("TMPDIR", link.c_str());
  std::string folder;
  ASSERT_TRUE(CreateUniqueTempFolder(&folder));
  EXPECT_EQ(fs::path(folder).parent_path(), root);  // the real path
  EXPECT_TRUE(DeleteFolderTree((link / root.filename() / fs::path(folder).filename()).string()));
  EXPECT_FALSE(fs::exists(folder));
}

// Another user's folder, or a link, where the private folder goes: nothing is
// unpacked there, nothing is deleted there.
TEST_F(Unpacking, AHostilePrivateFolderIsNotUsed) {
  TempDir other;
  test_host::SetVariable("TMPDIR", other.Path());
  const fs::path planted = other.Path() / root.filename();
  fs::create_directories(outsideDir->Path() / "target");
  fs::create_symlink(outsideDir->Path() / "target", planted);
  std::string folder;
  EXPECT_FALSE(CreateUniqueTempFolder(&folder));
  CFirmwarePackages packages(&config);
  packages.LoadPackageDescriptor();
  EXPECT_FALSE(packages.EnsureFirmwareUnpacked(128));
  EXPECT_TRUE(packages.Folder128().empty());
  fs::create_directories(outsideDir->Path() / "target/victim");
  EXPECT_FALSE(DeleteFolderTree((planted / "victim").string()));
  EXPECT_EQ(EntriesIn(outsideDir->Path() / "target"), 1u);
  EXPECT_TRUE(fs::exists(outsideDir->Path() / "target/victim"));
}

// Folders of the same numbers in the shared temporary folder (another
// user's, say) play no part: the unpack folders are made in the private one.
TEST_F(Unpacking, NumberedFoldersInTheSharedTemporaryFolderDoNotMatter) {
  const long long now = static_cast<long long>(std::time(nullptr));
  for (long long n = now - 1; n < now + 5; ++n) {
    const fs::path planted = temp->Path() / std::to_string(static_cast<std::int32_t>(n & 0xFFFFFFFF));
    fs::create_directories(planted);
    fs::permissions(planted, fs::perms::none);
  }
  CFirmwarePackages packages(&config);
  ASSERT_TRUE(packages.LoadPackageDescriptor());
  EXPECT_TRUE(packages.EnsureFirmwareUnpacked(128));
  EXPECT_EQ(fs::path(packages.Folder128()).parent_path(), root);
  EXPECT_TRUE(fs::exists(fs::path(packages.Folder128()) / "usbmsc.sb"));
  packages.DeleteUnpackFolders();
  for (const auto& entry : fs::directory_iterator(temp->Path())) fs::permissions(entry.path(), fs::perms::owner_all);
}

TEST_F(Unpacking, UniqueFoldersInTheSameSecond) {
  std::string a, b;
  ASSERT_TRUE(CreateUniqueTempFolder(&a));
  ASSERT_TRUE(CreateUniqueTempFolder(&b));
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), root);
  const long first = std::stol(fs::path(a).filename().string());
  const long second = std::stol(fs::path(b).filename().string());
  EXPECT_GE(second, first + 1);
}

}  // namespace
