// The host's files where they are Linux's own: symbolic links, TMPDIR, and the
// private folder of the user's alone (file modes, owners, XDG_RUNTIME_DIR).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/host_machine.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using namespace plat;


TEST(HostFolders, SymbolicLinksAreReportedAndRemovedThemselves) {
  TempDir dir;
  TempDir outside;
  outside.Write("precious.txt", "keep me");
  const std::string base = dir.Path().string();
  ASSERT_EQ(::symlink(outside.Path().c_str(), (base + "/linkdir").c_str()), 0);
  ASSERT_EQ(::symlink(outside.File("precious.txt").c_str(), (base + "/linkfile").c_str()), 0);

  EXPECT_TRUE(RemoveDirectoryA((base + "\\linkdir").c_str()));
  EXPECT_TRUE(DeleteFileA((base + "\\linkfile").c_str()));
  EXPECT_TRUE(std::filesystem::exists(outside.Path() / "precious.txt"));
  EXPECT_FALSE(std::filesystem::is_symlink(base + "/linkdir"));
  EXPECT_FALSE(std::filesystem::is_symlink(base + "/linkfile"));
}

TEST(HostPaths, TempFolderEndsInASeparator) {
  const char* saved = std::getenv("TMPDIR");
  const std::string keep = saved ? saved : "";
  test_host::SetVariable("TMPDIR", "/var/tmp");
  char buffer[1024];
  const DWORD n = GetTempPathA(sizeof buffer, buffer);
  EXPECT_EQ(std::string(buffer, n), "/var/tmp/");
  EXPECT_EQ(GetTempPathA(5, buffer), 10u);  // too small: the size needed
  // A relative path, a folder that does not exist, a file: /tmp.
  for (const char* unusable : {"relative/not/used", "/nonexistent-kivo-folder", "/dev/null"}) {
    test_host::SetVariable("TMPDIR", unusable);
    GetTempPathA(sizeof buffer, buffer);
    EXPECT_STREQ(buffer, "/tmp/") << unusable;
  }
  if (saved) test_host::SetVariable("TMPDIR", keep.c_str()); else test_host::UnsetVariable("TMPDIR");
}

// TMPDIR and XDG_RUNTIME_DIR as each test sets them, put back afterwards.

class PrivateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    test_host::UnsetVariable("XDG_RUNTIME_DIR");
    test_host::SetVariable("TMPDIR", temp.Path());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) test_host::SetVariable(name.c_str(), value->c_str()); else test_host::UnsetVariable(name.c_str());
    }
  }
  static std::string Real(const std::filesystem::path& p) { return std::filesystem::canonical(p).string(); }
  static std::string Name() { return "kivo-" + std::to_string(::geteuid()); }
  static std::string Content(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  TempDir temp;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PrivateFolder, MadeForTheUserAloneInTheTemporaryFolder) {
  std::string path;
  ASSERT_EQ(GetPrivateTempFolder(&path), ERROR_SUCCESS);
  EXPECT_EQ(path, Real(temp.Path()) + "/" + Name());
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::string again;
  EXPECT_EQ(GetPrivateTempFolder(&again), ERROR_SUCCESS);  // present and sound: used as it is
  EXPECT_EQ(again, path);
  // A creation mask that takes the owner's bits away does not make it unusable.
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  const mode_t mask = ::umask(0777);
  EXPECT_EQ(GetPrivateTempFolder(&again), ERROR_SUCCESS);
  ::umask(mask);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(PrivateFolder, InTheRuntimeFolderOnlyWhenThatIsTheUsersAlone) {
  TempDir runtime;  // made 0700, ours
  const std::string inTemp = Real(temp.Path()) + "/" + Name();
  struct Case {
    std::string value;
    mode_t mode;
    std::string expected;
  };
  const Case cases[] = {
      {runtime.Path().string(), 0700, Real(runtime.Path()) + "/" + Name()},
      {runtime.Path().string(), 0755, inTemp},  // open to others: not the user's alone
      {runtime.Path().string(), 0770, inTemp},
      {"relative/run", 0700, inTemp},
      {(runtime.Path() / "missing").string(), 0700, inTemp},
  };
  for (const Case& c : cases) {
    ::chmod(runtime.Path().c_str(), c.mode);
    test_host::SetVariable("XDG_RUNTIME_DIR", c.value.c_str());
    std::string path;
    EXPECT_EQ(GetPrivateTempFolder(&path), ERROR_SUCCESS) << c.value;
    EXPECT_EQ(path, c.expected) << c.value << " " << std::oct << c.mode;
  }
  ::chmod(runtime.Path().c_str(), 0700);
}

// Something of another's, or a link, where the private folder goes is never
// used, and never changed: the answer says access is denied.
TEST_F(PrivateFolder, AHostileFolderOfThatNameIsNotUsed) {
  TempDir elsewhere;
  const std::filesystem::path place = temp.Path() / Name();
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to a folder of the user's",
       [&] { std::filesystem::create_symlink(elsewhere.Path(), place); }},
      {"a link that leads nowhere", [&] { std::filesystem::create_symlink(elsewhere.Path() / "none", place); }},
      {"a file", [&] { std::ofstream(place) << "someone's file"; }},
      {"a folder open to others", [&] {
         std::filesystem::create_directory(place);
         ::chmod(place.c_str(), 0777);
       }},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    std::filesystem::remove_all(place, ignored);
    c.plant();
    const auto before = std::filesystem::symlink_status(place).permissions();
    std::string path;
    EXPECT_EQ(GetPrivateTempFolder(&path), ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(path, Real(temp.Path()) + "/" + Name()) << c.what;  // named for the message
    EXPECT_EQ(std::filesystem::symlink_status(place).permissions(), before) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path())) << c.what;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(place))) {
      EXPECT_EQ(Content(place), "someone's file");
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(place, ignored);

  // Another user's folder: seen from that user's side, ours is someone else's.
  const unsigned other = ::geteuid() + 1;
  std::filesystem::create_directory(temp.Path() / ("kivo-" + std::to_string(other)));
  ::chmod((temp.Path() / ("kivo-" + std::to_string(other))).c_str(), 0700);
  std::string path;
  EXPECT_EQ(PrivateFolderIn(temp.Path().string(), other, &path), ERROR_ACCESS_DENIED);
  if (::geteuid() == 0) {
    // And for real, where the test may give the folder away.
    std::filesystem::create_directory(place);
    ::chmod(place.c_str(), 0700);
    ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
    EXPECT_EQ(GetPrivateTempFolder(&path), ERROR_ACCESS_DENIED);
  }
}

// The single-instance lock lives in the private folder: a file or link that
// someone planted where a shared folder would have held it neither blocks nor
// redirects it, and a link in its own place is refused, never followed.
TEST_F(PrivateFolder, TheInstanceLockCannotBeBlockedOrRedirected) {
  HostMachine& host = HostMachine::Instance();
  const std::wstring name = L"kivo-lock-test-" + std::to_wstring(::getpid());
  const std::string victim = temp.Write("victim.txt", "precious");
  // The user's runtime folder, a private one of this test's own.
  TempDir runtime;
  ASSERT_EQ(::chmod(runtime.Path().c_str(), 0700), 0);
  test_host::SetVariable("XDG_RUNTIME_DIR", runtime.Path());
  std::string folder;
  ASSERT_EQ(GetPrivateTempFolder(&folder), ERROR_SUCCESS);
  EXPECT_EQ(HostMachine::LockFileFor(name), folder + "/" + WideToUtf8(name) + ".lock");

  // Where a shared folder would have put it: a link to the victim, and a file
  // held locked by "someone".
  const std::string shared = "/tmp/" + WideToUtf8(name) + "." + std::to_string(::getuid()) + ".lock";
  const std::string sharedFile = temp.File(WideToUtf8(name) + ".lock");
  ASSERT_EQ(::symlink(victim.c_str(), shared.c_str()), 0);
  const int someone = ::open(sharedFile.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(someone, 0);
  ASSERT_EQ(::flock(someone, LOCK_EX | LOCK_NB), 0);
  {
    std::unique_ptr<NamedObjectClaim> claim;
    bool existed = true;
    EXPECT_EQ(host.ClaimName(name, &claim, &existed), ERROR_SUCCESS);
    EXPECT_FALSE(existed);
    EXPECT_NE(claim, nullptr);
    std::unique_ptr<NamedObjectClaim> second;
    EXPECT_EQ(host.ClaimName(name, &second, &existed), ERROR_SUCCESS);
    EXPECT_TRUE(existed);  // the claim itself still holds
  }
  ::close(someone);
  ::unlink(shared.c_str());
  EXPECT_EQ(Content(victim), "precious");

  // A link in the lock's own place.
  const std::string lock = HostMachine::LockFileFor(name);
  ::unlink(lock.c_str());
  ASSERT_EQ(::symlink(victim.c_str(), lock.c_str()), 0);
  std::unique_ptr<NamedObjectClaim> claim;
  bool existed = false;
  EXPECT_EQ(host.ClaimName(name, &claim, &existed), ERROR_ACCESS_DENIED);
  EXPECT_EQ(claim, nullptr);
  EXPECT_EQ(Content(victim), "precious");
  ::unlink(lock.c_str());

  // The private folder itself replaced by a link: no lock at all.
  std::filesystem::remove_all(folder);
  TempDir elsewhere;
  std::filesystem::create_symlink(elsewhere.Path(), folder);
  EXPECT_EQ(host.ClaimName(name, &claim, &existed), ERROR_ACCESS_DENIED);
  EXPECT_EQ(HostMachine::LockFileFor(name), "");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  ::unlink(folder.c_str());
}

// Two runs of the program with different temporary folders meet at one
// lock: it lives in the user's runtime folder, or in /tmp without one,
// never in $TMPDIR.
TEST_F(PrivateFolder, TheInstanceLockDoesNotMoveWithTheTemporaryFolder) {
  const std::wstring name = L"kivo-lock-test-" + std::to_wstring(::getpid());
  TempDir other;
  const std::string here = HostMachine::LockFileFor(name);
  test_host::SetVariable("TMPDIR", other.Path());
  EXPECT_EQ(HostMachine::LockFileFor(name), here);
  EXPECT_EQ(here, "/tmp/" + Name() + "/" + WideToUtf8(name) + ".lock");
  TempDir runtime;
  ASSERT_EQ(::chmod(runtime.Path().c_str(), 0700), 0);
  test_host::SetVariable("XDG_RUNTIME_DIR", runtime.Path());
  const std::string inRuntime = HostMachine::LockFileFor(name);
  EXPECT_EQ(inRuntime, Real(runtime.Path()) + "/" + Name() + "/" + WideToUtf8(name) + ".lock");
  test_host::SetVariable("TMPDIR", temp.Path());
  EXPECT_EQ(HostMachine::LockFileFor(name), inRuntime);
}

}  // namespace
