// The file hive against what only a POSIX file system makes: FIFOs, symbolic
// links planted where the hive is written, files of the wrong shape.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/sim/simulated_machine.h"
#include "support/temp_dir.h"

namespace {

using namespace plat;

const wchar_t* const kKivoKey = L"SOFTWARE\\Orvex Computer, Inc.\\Kivo";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct FileShape {
  bool exists = false;
  mode_t type = 0;
  ino_t inode = 0;
  off_t size = 0;
  bool operator==(const FileShape&) const = default;
};

FileShape ShapeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<mode_t>(st.st_mode & S_IFMT), st.st_ino, st.st_size};
}

// A hive file that is not a regular file of a sane size is refused: nothing
// waits for a FIFO's writer or reads a device without end, every query says
// the hive cannot be read, every change that it cannot be written, and the
// file stays exactly as it was, never replaced by an empty hive.
TEST(FileHiveTest, AFileThatIsNoSaneHiveIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string big = std::string("[SOFTWARE\\Orvex Computer, Inc.\\Kivo]\n\"KIVOTUMBRAOEMID\"=dword:00000007\n") +
                          ";" + std::string(FileHive::kMaxFileBytes, 'x') + "\n";
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"a FIFO without a writer", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"a link that leads nowhere",
       [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent/x.reg", p.c_str()), 0); }},
      {"a file one byte over the cap", [&](const std::string& p) {
         std::ofstream(p, std::ios::binary) << big.substr(0, static_cast<std::size_t>(FileHive::kMaxFileBytes) + 1);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir.File("user" + std::to_string(n++) + ".reg");
    c.make(path);
    const FileShape before = ShapeOf(path);
    FileHive hive(path);
    RegistryValue value;
    EXPECT_EQ(hive.OpenKey(kKivoKey), ERROR_CANTREAD) << c.what;
    EXPECT_EQ(hive.QueryValue(kKivoKey, L"KIVOTUMBRAOEMID", &value), ERROR_CANTREAD) << c.what;
    EXPECT_TRUE(hive.KeyPaths().empty()) << c.what;
    const DWORD oem = 42;
    EXPECT_EQ(hive.CreateKey(kKivoKey, nullptr), ERROR_CANTWRITE) << c.what;
    EXPECT_EQ(hive.SetValue(L"", L"KIVOTUMBRAOEMID", REG_DWORD, reinterpret_cast<const BYTE*>(&oem), 4),
              ERROR_CANTWRITE)
        << c.what;
    EXPECT_EQ(hive.DeleteKey(kKivoKey), ERROR_CANTWRITE) << c.what;
    EXPECT_EQ(ShapeOf(path), before) << c.what;
    // Nothing was left beside it either.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      EXPECT_EQ(entry.path().string().find(".new"), std::string::npos) << c.what << ": " << entry.path();

    // Put right, the hive is read at once.
    std::filesystem::remove(path);
    std::ofstream(path) << "[SOFTWARE\\Orvex Computer, Inc.\\Kivo]\n\"KIVOTUMBRAOEMID\"=dword:00000007\n";
    ASSERT_EQ(hive.QueryValue(kKivoKey, L"KIVOTUMBRAOEMID", &value), ERROR_SUCCESS) << c.what;
    EXPECT_EQ(value.data, (std::vector<BYTE>{7, 0, 0, 0})) << c.what;
  }

  // At the cap exactly, the file is a hive.
  const std::string atCap = dir.Write("cap.reg", big.substr(0, static_cast<std::size_t>(FileHive::kMaxFileBytes)));
  FileHive capped(atCap);
  RegistryValue value;
  EXPECT_EQ(capped.QueryValue(kKivoKey, L"KIVOTUMBRAOEMID", &value), ERROR_SUCCESS);
}

// The program's registry calls on a refused hive behave as the start-up and
// the restore need: reading the OEM id finds nothing, writing it fails
// without touching the file, and neither waits.
class FileHiveMachine : public sim::SimulatedMachine {
 public:
  FileHiveMachine(const std::string& user, const std::string& machine) : user_(user), machine_(machine) {}
  RegistryHive& UserHive() override { return user_; }
  RegistryHive& MachineHive() override { return machine_; }

 private:
  FileHive user_;
  FileHive machine_;
};

TEST(FileHiveTest, TheRegistryCallsOnARefusedHive) {
  TempDir dir;
  const std::string path = dir.File("user.reg");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string machinePath = dir.File("machine.reg");
  ASSERT_EQ(::symlink("/dev/zero", machinePath.c_str()), 0);
  FileHiveMachine machine(path, machinePath);
  ScopedMachine installed(machine);
  // The restore's OEM id: read, then written.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, kKivoKey, &key), ERROR_CANTREAD);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKivoKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_CANTWRITE);
  EXPECT_EQ(key, nullptr);
  // The factory log's switch: off.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvex Computer, Inc.\\Kivo", 0, KEY_READ, &key),
            ERROR_CANTREAD);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(machinePath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A change is written to a fresh temporary name beside the file and renamed
// over it: a link planted under the old, guessable temporary name is never
// written through, a hive reached through a link is written where the link
// leads (the link stays), and the file keeps its permissions.
TEST(FileHiveTest, WritingNeverFollowsAPlantedLinkAndKeepsTheUsersLink) {
  TempDir dir;
  const std::string victim = dir.Write("victim.txt", "precious");
  const std::string real = dir.Write("real.reg", "[A]\n");
  ::chmod(real.c_str(), 0644);
  const std::string link = dir.File("user.reg");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  for (const std::string& planted : {link + ".new." + std::to_string(::getpid()),
                                     real + ".new." + std::to_string(::getpid())})
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  FileHive hive(link);
  ASSERT_EQ(hive.CreateKey(L"B", nullptr), ERROR_SUCCESS);
  EXPECT_EQ(ReadAll(victim), "precious");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(ReadAll(real).find("[B]"), std::string::npos);
  EXPECT_EQ(FileHive(real).OpenKey(L"A"), ERROR_SUCCESS);

  if (::geteuid() == 0) {
    // A link of another user's is not written through (nor replaced).
    const std::string foreign = dir.File("foreign.reg");
    ASSERT_EQ(::symlink(victim.c_str(), foreign.c_str()), 0);
    ASSERT_EQ(::lchown(foreign.c_str(), 65534, 65534), 0);
    FileHive planted(foreign);
    EXPECT_EQ(planted.CreateKey(L"C", nullptr), ERROR_CANTWRITE);
    EXPECT_EQ(ReadAll(victim), "precious");
    ASSERT_EQ(::lstat(foreign.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

}  // namespace
