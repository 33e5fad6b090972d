// The host files interface on the real host: the POSIX implementation on
// Linux, the Windows one under Wine. The same cases run on both; what one
// system cannot show is skipped with the reason. Results are judged through
// the standard library's own view of the files where it has one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/os/os_file.h"
#include "platform/os_file_host.h"
#include "platform/win_types.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using plat::os::Access;
using plat::os::Create;
using plat::os::File;
using plat::os::FileInfo;
using plat::os::FileKind;
using plat::os::OpenOptions;

// UTF-8 paths as the interface takes them, and the standard library's paths
// made from them (wide on Windows, so a wrong conversion shows).
std::string Utf8(const fs::path& path) {
  // u8string gives UTF-8 on both systems, where string() on Windows would convert to the code
  // page.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
// The char8_t string tells the path that the bytes are UTF-8; a plain std::string would be read in
// the code page on Windows.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string In(const TempDir& dir, const std::string& name) { return Utf8(dir.Path() / PathOf(name)); }

// Reads through the standard library alone, so that what the interface wrote is judged
// independently of its own reads. Binary mode keeps Windows from changing the bytes. A file that
// cannot be opened gives an empty vector, which differs from the contents the tests expect.
std::vector<unsigned char> ReadOutside(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

OpenOptions Options(Access access, Create create) {
  OpenOptions options;
  options.access = access;
  options.create = create;
  return options;
}

// Needs a free name, since kCreateNew fails on an existing one. A failed ASSERT here ends this
// helper only: the failure is recorded, but the calling test goes on.
void WriteNew(const std::string& path, const std::string& text) {
  File file;
  ASSERT_EQ(plat::os::Open(path, Options(Access::kWrite, Create::kCreateNew), &file), plat::ERROR_SUCCESS) << path;
  ASSERT_EQ(file.WriteAt(0, text.data(), text.size()), plat::ERROR_SUCCESS);
}

// Reads through the interface, at most 4096 bytes, so it suits only the short texts used here. A
// failure comes back as a text in angle brackets, so that the caller's comparison fails and shows
// which step went wrong.
std::string ReadAll(const std::string& path) {
  File file;
  if (plat::os::Open(path, Options(Access::kRead, Create::kOpenExisting), &file) != plat::ERROR_SUCCESS)
    return "<cannot open>";
  std::string text(4096, '\0');
  std::size_t done = 0;
  if (file.ReadAt(0, text.data(), text.size(), &done) != plat::ERROR_SUCCESS) return "<cannot read>";
  text.resize(done);
  return text;
}

// Every byte value, and the ones a text mode would change or stop at:
// "\r\n", a lone "\n", and 0x1A (the end of a text file to the C runtime).
std::vector<unsigned char> AwkwardBytes() {
  // With the 9 bytes here, the 256 values and the closing 0x1A there are 266 bytes. The 0x1A is
  // both inside and at the very end, since a text mode may treat the two places differently.
  std::vector<unsigned char> bytes = {'\r', '\n', 0x1A, 'a', '\n', '\n', 0x1A, 0x00, '\r'};
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<unsigned char>(i));
  bytes.push_back(0x1A);
  return bytes;
}

// Each name goes in through the interface and is looked up through the standard library, then the
// listing is compared the other way round. A conversion that is wrong in the same way on both
// paths of the interface would pass a test that used the interface alone.
TEST(HostFileInterface, NamesOutsideTheCodePageRoundTrip) {
  TempDir dir;
  struct Case {
    const char* what;
    // The name is also written as the file's content, so that two files taken for one another
    // would show.
    std::string name;
  };
  // The escapes are the UTF-8 bytes themselves, whatever encoding the compiler assumes for the
  // source: C3 A9 is U+00E9. A hex escape takes in every hex digit after it, so a letter from a to
  // f directly behind one would need a split literal.
  const Case cases[] = {
      {"plain", "plain.bin"},
      {"an accented letter (U+00E9)", "caf\xC3\xA9.txt"},
      {"an emoji beyond the BMP (U+1F600, a surrogate pair in UTF-16)", "smile-\xF0\x9F\x98\x80.bin"},
      {"both, in a folder of such a name", "d\xC3\xA9j\xC3\xA0-\xF0\x9F\x98\x80/\xF0\x9F\x98\x80\xC3\xA9"},
  };
  // The last case writes into this folder, and opening a file does not make the folders on its way
  // here, so it must exist before the loop and be spelt the same.
  ASSERT_EQ(plat::os::MakeFolder(In(dir, "d\xC3\xA9j\xC3\xA0-\xF0\x9F\x98\x80")), plat::ERROR_SUCCESS);
  // Device and index together, since an index is unique only within its device. The files all stay
  // in place until the test ends, so no index can be freed and given out again.
  std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = In(dir, c.name);
    WriteNew(path, c.name);
    // The standard library finds it under the same name: the name on disk is
    // the name given, not its bytes taken in another code page.
    EXPECT_TRUE(fs::is_regular_file(PathOf(path)));
    const fs::path parent = PathOf(path).parent_path();
    // A listing holds bare names, so the last case must be looked up without its folder part.
    const std::string leaf = Utf8(PathOf(path).filename());
    std::vector<std::string> names;
    ASSERT_EQ(plat::os::ListFolder(Utf8(parent), &names), plat::ERROR_SUCCESS);
    EXPECT_EQ(std::count(names.begin(), names.end(), leaf), 1) << "listed: " << ::testing::PrintToString(names);
    std::set<std::string> outside;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent)) outside.insert(Utf8(entry.path().filename()));
    // The standard iterator leaves out "." and "..", so this also fails if the interface lists
    // them.
    EXPECT_EQ(outside, std::set<std::string>(names.begin(), names.end()));
    FileInfo info;
    ASSERT_EQ(plat::os::Stat(path, &info), plat::ERROR_SUCCESS);
    EXPECT_EQ(info.kind, FileKind::kFile);
    // The size counts bytes, not letters: "café.txt" has 8 letters but 9 bytes, as the accented
    // one takes two.
    EXPECT_EQ(info.size, c.name.size());
    EXPECT_TRUE(info.ownedByUser);
    EXPECT_EQ(ReadAll(path), c.name);
    // The open file and its name are the same file; other files are not.
    File file;
    ASSERT_EQ(plat::os::Open(path, Options(Access::kRead, Create::kOpenExisting), &file), plat::ERROR_SUCCESS);
    FileInfo opened;
    ASSERT_EQ(file.Info(&opened), plat::ERROR_SUCCESS);
    EXPECT_EQ(opened.device, info.device);
    EXPECT_EQ(opened.index, info.index);
    EXPECT_TRUE(identities.insert({info.device, info.index}).second) << "two files with one identity";
    std::string real;
    ASSERT_EQ(plat::os::RealPath(path, &real), plat::ERROR_SUCCESS);
    // Compared as files and not as text, since the real path may be spelt differently, for example
    // when the temporary folder itself is reached through a link.
    EXPECT_TRUE(fs::equivalent(PathOf(real), PathOf(path))) << real;
  }
  FileInfo folder;
  ASSERT_EQ(plat::os::Stat(In(dir, "d\xC3\xA9j\xC3\xA0-\xF0\x9F\x98\x80"), &folder), plat::ERROR_SUCCESS);
  EXPECT_EQ(folder.kind, FileKind::kFolder);
}

// The same bytes go through positioned access and then through C streams, and each result is also
// read from outside. A translation on writing that reading undid again would otherwise go unseen.
TEST(HostFileInterface, BinaryBytesComeBackExactly) {
  TempDir dir;
  const std::vector<unsigned char> bytes = AwkwardBytes();
  // Through the file's positioned writes and reads.
  const std::string direct = In(dir, "direct.bin");
  {
    // The inner block ends this File's life before the file is read from outside.
    File file;
    ASSERT_EQ(plat::os::Open(direct, Options(Access::kReadWrite, Create::kCreateNew), &file), plat::ERROR_SUCCESS);
    ASSERT_EQ(file.WriteAt(0, bytes.data(), bytes.size()), plat::ERROR_SUCCESS);
    // The 16 spare bytes make the read run into the end of the file and leave room to show bytes
    // that were never written.
    std::vector<unsigned char> back(bytes.size() + 16);
    std::size_t done = 0;
    ASSERT_EQ(file.ReadAt(0, back.data(), back.size(), &done), plat::ERROR_SUCCESS);
    back.resize(done);  // short only at the end
    EXPECT_EQ(back, bytes);
    std::uint64_t size = 0;
    ASSERT_EQ(file.Size(&size), plat::ERROR_SUCCESS);
    EXPECT_EQ(size, bytes.size());
  }
  EXPECT_EQ(ReadOutside(direct), bytes);
  // Through C streams opened without "b", which a text mode would change.
  const std::string streamed = In(dir, "streamed.bin");
  // Starts as a failure, so that the check below proves OpenStream sets the code on success too.
  plat::os::Error error = plat::ERROR_GEN_FAILURE;
  std::FILE* out = plat::os::OpenStream(streamed, "w", &error);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(error, plat::ERROR_SUCCESS);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  EXPECT_EQ(std::fclose(out), 0);
  EXPECT_EQ(ReadOutside(streamed), bytes);
  // Appending must keep the first 266 bytes, the final 0x1A included, and add the same again
  // behind them, 532 in all.
  std::FILE* more = plat::os::OpenStream(streamed, "a", &error);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), more), bytes.size());
  EXPECT_EQ(std::fclose(more), 0);
  std::vector<unsigned char> twice = bytes;
  twice.insert(twice.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(ReadOutside(streamed), twice);
  std::FILE* in = plat::os::OpenStream(streamed, "r", &error);
  ASSERT_NE(in, nullptr);
  std::vector<unsigned char> back(twice.size() + 16);
  // fread returns the bytes it really read, and the buffer is cut to that, so that a short read
  // fails the comparison.
  back.resize(std::fread(back.data(), 1, back.size(), in));
  EXPECT_EQ(std::fclose(in), 0);
  EXPECT_EQ(back, twice);
  // "x" makes a new file or fails; a mode that is none is refused.
  EXPECT_EQ(plat::os::OpenStream(streamed, "wx", &error), nullptr);
  EXPECT_EQ(twice, ReadOutside(streamed)) << "a refused \"wx\" emptied the file";
  std::FILE* fresh = plat::os::OpenStream(In(dir, "fresh.bin"), "w+x", &error);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::fclose(fresh), 0);
  // The name is free, so only the mode can be the reason for the refusal.
  EXPECT_EQ(plat::os::OpenStream(In(dir, "other.bin"), "q", &error), nullptr);
  EXPECT_NE(error, plat::ERROR_SUCCESS);
  EXPECT_EQ(plat::os::OpenStream(In(dir, "missing.bin"), "r", &error), nullptr);
  EXPECT_EQ(error, plat::ERROR_FILE_NOT_FOUND);
}

TEST(HostFileInterface, ReplaceTakesTheNameInOneStep) {
  TempDir dir;
  const std::string from = In(dir, "new.tmp");
  const std::string to = In(dir, "state.txt");
  WriteNew(from, "new");
  WriteNew(to, "old");
  ASSERT_EQ(plat::os::Replace(from, to), plat::ERROR_SUCCESS);
  EXPECT_EQ(ReadAll(to), "new");
  EXPECT_FALSE(fs::exists(PathOf(from)));
  FileInfo gone;
  EXPECT_EQ(plat::os::Stat(from, &gone), plat::ERROR_FILE_NOT_FOUND);
  // Besides returning the code, a failed Stat must leave an info that reads as missing.
  EXPECT_EQ(gone.kind, FileKind::kMissing);
  // To a name that is free too.
  ASSERT_EQ(plat::os::Replace(to, In(dir, "moved.txt")), plat::ERROR_SUCCESS);
  EXPECT_EQ(ReadAll(In(dir, "moved.txt")), "new");
}

// Systems differ here: a POSIX rename gives the name to the new file while open handles keep the
// old one, whereas Windows may refuse. The test accepts either outcome but no mixture, such as a
// lost source with the old target still in place.
TEST(HostFileInterface, ReplaceOverAnOpenFileReplacesItOrLeavesBoth) {
  TempDir dir;
  const std::string from = In(dir, "new.tmp");
  const std::string to = In(dir, "state.txt");
  WriteNew(from, "new");
  WriteNew(to, "old");
  File reader;
  ASSERT_EQ(plat::os::Open(to, Options(Access::kRead, Create::kOpenExisting), &reader), plat::ERROR_SUCCESS);
  const plat::os::Error error = plat::os::Replace(from, to);
  if (error == plat::ERROR_SUCCESS) {
    EXPECT_EQ(ReadAll(to), "new");
    EXPECT_FALSE(fs::exists(PathOf(from)));
    // The open file is still the old one, whole.
    char old[8] = {};
    std::size_t done = 0;
    ASSERT_EQ(reader.ReadAt(0, old, sizeof old, &done), plat::ERROR_SUCCESS);
    EXPECT_EQ(std::string(old, done), "old");
    // What follows describes the refusal only, where both names must still have their files.
    return;
  }
  // Never a half-done replacement: both names as they were.
  EXPECT_TRUE(error == plat::ERROR_ACCESS_DENIED || error == plat::ERROR_SHARING_VIOLATION) << error;
  EXPECT_EQ(ReadAll(to), "old");
  EXPECT_EQ(ReadAll(from), "new");
  // Skipping comes after the checks, so a failure among them still counts; the skip only reports
  // that the replacement itself could not be shown.
  GTEST_SKIP() << "this system refuses to replace a file that is open (error " << error
               << "); both files were left as they were";
}

// Both files are opened by this one process, so the lock has to belong to the open file. Classic
// POSIX record locks (fcntl with F_SETLK) belong to the process, and with them the second attempt
// would succeed.
TEST(HostFileInterface, ASecondLockIsNotTakenAndBlocksNoReader) {
  TempDir dir;
  const std::string path = In(dir, "player.lock");
  const OpenOptions options = Options(Access::kReadWrite, Create::kOpenOrCreate);
  File holder;
  File other;
  ASSERT_EQ(plat::os::Open(path, options, &holder), plat::ERROR_SUCCESS);
  ASSERT_EQ(plat::os::Open(path, options, &other), plat::ERROR_SUCCESS);
  bool taken = false;
  ASSERT_EQ(holder.TryLock(&taken), plat::ERROR_SUCCESS);
  EXPECT_TRUE(taken);
  // Set to true first, so that the false below must come from TryLock. A lock held elsewhere is an
  // answer and not an error: the call returns ERROR_SUCCESS and reports it through taken.
  taken = true;
  ASSERT_EQ(other.TryLock(&taken), plat::ERROR_SUCCESS);
  EXPECT_FALSE(taken) << "two open files hold the same lock";
  // The lock claims the file and nothing more: the holder's note is read
  // (and written) through another open file, as a refused process does.
  ASSERT_EQ(holder.WriteAt(0, "4242\n", 5), plat::ERROR_SUCCESS);
  char note[16] = {};
  std::size_t done = 0;
  ASSERT_EQ(other.ReadAt(0, note, sizeof note, &done), plat::ERROR_SUCCESS);
  EXPECT_EQ(std::string(note, done), "4242\n");
  EXPECT_EQ(other.WriteAt(5, "x", 1), plat::ERROR_SUCCESS);
  // Five bytes of the note at offsets 0 to 4 and the "x" at offset 5 make six.
  EXPECT_EQ(ReadOutside(path).size(), 6u);
  // Closing the holder frees it.
  holder.Close();
  ASSERT_EQ(other.TryLock(&taken), plat::ERROR_SUCCESS);
  EXPECT_TRUE(taken);
}

TEST(HostFileInterface, TruncateGrowsWithZerosAndShrinks) {
  TempDir dir;
  const std::string path = In(dir, "data.img");
  File file;
  ASSERT_EQ(plat::os::Open(path, Options(Access::kReadWrite, Create::kCreateNew), &file), plat::ERROR_SUCCESS);
  ASSERT_EQ(file.WriteAt(0, "abc", 3), plat::ERROR_SUCCESS);
  // 3 MiB, 3145728 bytes, of which only the first three were written.
  constexpr std::uint64_t kGrown = 3u << 20;
  ASSERT_EQ(file.Truncate(kGrown), plat::ERROR_SUCCESS);
  std::uint64_t size = 0;
  ASSERT_EQ(file.Size(&size), plat::ERROR_SUCCESS);
  EXPECT_EQ(size, kGrown);
  const std::vector<unsigned char> outside = ReadOutside(path);
  ASSERT_EQ(outside.size(), kGrown);
  EXPECT_EQ(std::string(outside.begin(), outside.begin() + 3), "abc");
  EXPECT_TRUE(std::all_of(outside.begin() + 3, outside.end(), [](unsigned char b) { return b == 0; }));
  // Shrinking must keep the front: "abc" cut to 2 leaves "ab". The file is still open when ReadAll
  // opens it again, so the two have to be allowed side by side.
  ASSERT_EQ(file.Truncate(2), plat::ERROR_SUCCESS);
  ASSERT_EQ(file.Size(&size), plat::ERROR_SUCCESS);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(ReadAll(path), "ab");
  ASSERT_EQ(file.Sync(), plat::ERROR_SUCCESS);
}

// Ranges are pairs of start and length. File systems keep track of data in blocks of their own
// size, and some may report the whole file, so the test does not ask for exact ranges. It asks
// that they are in order, not empty, inside the file, and that they cover what was written.
TEST(HostFileInterface, DataRangesCoverWhatWasWritten) {
  TempDir dir;
  File file;
  ASSERT_EQ(plat::os::Open(In(dir, "sparse.img"), Options(Access::kReadWrite, Create::kCreateNew), &file),
            plat::ERROR_SUCCESS);
  // A leftover entry, to show that the call replaces the list and does not append to it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {{1, 1}};
  ASSERT_EQ(file.DataRanges(&ranges), plat::ERROR_SUCCESS);
  EXPECT_TRUE(ranges.empty()) << "an empty file holds no data";
  constexpr std::uint64_t kSize = 8u << 20;
  ASSERT_EQ(file.Truncate(kSize), plat::ERROR_SUCCESS);
  const std::vector<unsigned char> block(4096, 0xA5);
  // The first block, one in the middle at 5242880, and the last one at 8388608 - 4096 = 8384512,
  // which ends exactly at the end of the file.
  const std::uint64_t written[] = {0, 5u << 20, kSize - block.size()};
  for (const std::uint64_t at : written) ASSERT_EQ(file.WriteAt(at, block.data(), block.size()), plat::ERROR_SUCCESS);
  ASSERT_EQ(file.DataRanges(&ranges), plat::ERROR_SUCCESS);
  ASSERT_FALSE(ranges.empty());
  // The end of the range before. The next may start right there, as touching ranges are allowed,
  // but not earlier.
  std::uint64_t end = 0;
  for (const auto& [start, length] : ranges) {
    EXPECT_GE(start, end) << "ranges out of order or overlapping";
    EXPECT_GT(length, 0u);
    end = start + length;
    EXPECT_LE(end, kSize) << "a range past the end of the file";
  }
  for (const std::uint64_t at : written) {
    // One range must hold the whole block: for the middle one it starts at 5242880 or before and
    // ends at 5246976 or after. A block split over two touching ranges would not count.
    const bool covered = std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
      return range.first <= at && at + block.size() <= range.first + range.second;
    });
    EXPECT_TRUE(covered) << "the data written at " << at << " lies outside every range";
  }
}

TEST(HostFileInterface, APrivateFolderIsTheUsersAlone) {
  TempDir dir;
  const std::string base = In(dir, "base");
  ASSERT_EQ(plat::os::MakeFolder(base, 0700), plat::ERROR_SUCCESS);
  FileInfo info;
  ASSERT_EQ(plat::os::Stat(base, &info), plat::ERROR_SUCCESS);
  EXPECT_EQ(info.kind, FileKind::kFolder);
  EXPECT_TRUE(info.ownedByUser);
  EXPECT_TRUE(info.privateToUser) << "a folder made 0700 is open to others";
  // An existing folder is reported and not taken as success, so a caller can tell a folder it made
  // from one it found.
  EXPECT_EQ(plat::os::MakeFolder(base, 0700), plat::ERROR_ALREADY_EXISTS);

  std::string path;
  ASSERT_EQ(plat::os::PrivateFolderIn(base, &path), plat::ERROR_SUCCESS) << path;
  std::string realBase;
  ASSERT_EQ(plat::os::RealPath(base, &realBase), plat::ERROR_SUCCESS);
  // The folder must lie directly in the base. Files are compared, not text, as the two paths may
  // be spelt differently.
  EXPECT_TRUE(fs::equivalent(PathOf(path).parent_path(), PathOf(realBase))) << path;
  // The false means that a final link is not followed, so a link to a good folder would show as
  // kLink and fail.
  ASSERT_EQ(plat::os::Stat(path, &info, false), plat::ERROR_SUCCESS);
  EXPECT_EQ(info.kind, FileKind::kFolder);
  EXPECT_TRUE(info.ownedByUser);
  EXPECT_TRUE(info.privateToUser);
  // A file made in it is the user's too (inherited on Windows).
  WriteNew(Utf8(PathOf(path) / "firmware.sb"), "firmware");
  // A second call has to find and accept the folder made by the first, with its content untouched.
  std::string again;
  EXPECT_EQ(plat::os::PrivateFolderIn(base, &again), plat::ERROR_SUCCESS);
  EXPECT_EQ(again, path) << "the user's folder, once made, is the one used";
  EXPECT_EQ(ReadAll(Utf8(PathOf(path) / "firmware.sb")), "firmware");
}

// What may lie where the user's private folder would be, and must make it
// refused: each puts it in place in a base folder, or says why this system
// cannot.
struct Intruder {
  // Becomes part of the test's name, so it must be unique and made of letters and digits, without
  // spaces.
  const char* name;
  // The place is the path the private folder would take; elsewhere is an empty folder a link can
  // lead to. False means the case cannot be set up and is skipped with the reason. As a plain
  // function pointer it takes only lambdas that capture nothing.
  bool (*put)(const std::string& place, const std::string& elsewhere, std::string* whyNot);
};

const Intruder kIntruders[] = {
    {"AFileInItsPlace",
     [](const std::string& place, const std::string&, std::string*) {
       // The stream is a temporary, so the file is written and closed by the end of this
       // statement.
       std::ofstream(PathOf(place)) << "not a folder";
       return true;
     }},
    {"ALinkToAnotherFolder",
     [](const std::string& place, const std::string& elsewhere, std::string* whyNot) {
       return os_file_host::MakeLink(elsewhere, place, true, whyNot);
     }},
    {"AFolderOpenToOthers",
     [](const std::string& place, const std::string&, std::string* whyNot) {
       // Made private first and then opened up, so that it is a real folder of the user's own and
       // only its rights give cause for refusal.
       return plat::os::MakeFolder(place, 0700) == plat::ERROR_SUCCESS && os_file_host::OpenToOthers(place, whyNot);
     }},
};

class PrivateFolderRefuses : public ::testing::TestWithParam<Intruder> {};

// Each intruder is put under the very name the interface would use, and the call must then refuse
// instead of repairing, replacing or following it.
TEST_P(PrivateFolderRefuses, WhatIsNotTheUsersAlone) {
  TempDir dir;
  // The name the folder takes, learnt from a base of its own.
  std::string made;
  ASSERT_EQ(plat::os::MakeFolder(In(dir, "probe"), 0700), plat::ERROR_SUCCESS);
  ASSERT_EQ(plat::os::PrivateFolderIn(In(dir, "probe"), &made), plat::ERROR_SUCCESS) << made;
  // This relies on the name being the same in every base folder. Taking it from a real call keeps
  // the naming rule out of the test.
  const std::string name = Utf8(PathOf(made).filename());
  const std::string base = In(dir, "base");
  const std::string elsewhere = In(dir, "elsewhere");
  ASSERT_EQ(plat::os::MakeFolder(base, 0700), plat::ERROR_SUCCESS);
  ASSERT_EQ(plat::os::MakeFolder(elsewhere, 0700), plat::ERROR_SUCCESS);
  const std::string place = Utf8(PathOf(base) / PathOf(name));
  std::string whyNot;
  if (!GetParam().put(place, elsewhere, &whyNot)) GTEST_SKIP() << whyNot;
  std::string path;
  EXPECT_EQ(plat::os::PrivateFolderIn(base, &path), plat::ERROR_ACCESS_DENIED);
  // The path is filled in on a refusal as well, so that a message can say which folder was
  // refused.
  EXPECT_EQ(Utf8(PathOf(path).filename()), name) << "the refusal names another folder: " << path;
  EXPECT_FALSE(plat::os::LastErrorText().empty());
  EXPECT_TRUE(fs::is_empty(PathOf(elsewhere))) << "something was made through the link";
}

// The names give tests such as
// HostFileInterface/PrivateFolderRefuses.WhatIsNotTheUsersAlone/AFileInItsPlace, which can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(HostFileInterface, PrivateFolderRefuses, ::testing::ValuesIn(kIntruders),
                         [](const ::testing::TestParamInfo<Intruder>& param) { return std::string(param.param.name); });

TEST(HostFileInterface, AnotherUsersPrivateFolderIsRefused) {
  unsigned uid = 0;
  std::string whyNot;
  if (!os_file_host::OtherUserId(&uid, &whyNot)) GTEST_SKIP() << whyNot;
  // The folder made for another user id is this user's, so never that user's.
  TempDir dir;
  const std::string base = In(dir, "shared");
  ASSERT_EQ(plat::os::MakeFolder(base, 0700), plat::ERROR_SUCCESS);
  std::string path;
  // This is the function in plat, which takes the user id as an argument, not the one in plat::os
  // used by the other tests.
  EXPECT_EQ(plat::PrivateFolderIn(base, uid, &path), plat::ERROR_ACCESS_DENIED) << path;
}

// The calls run while the table is being built, in the order of its entries, and the loop
// afterwards only compares the codes they returned. An entry that changed the files would
// therefore affect the ones below it.
TEST(HostFileInterface, RefusalsCarryTheirCodes) {
  TempDir dir;
  const std::string file = In(dir, "file.bin");
  WriteNew(file, "x");
  File opened;
  struct Case {
    const char* what;
    plat::os::Error got;
    plat::os::Error expected;
    // Also taken: POSIX says ENOENT for a missing folder on the way as for
    // a missing file, and the POSIX side keeps that one code.
    plat::os::Error alsoTaken = plat::ERROR_SUCCESS;
  };
  OpenOptions folder;
  // Asks for a folder, so that opening the plain file with these options has to fail on its kind.
  folder.folder = true;
  FileInfo info;
  std::vector<std::string> names;
  const Case cases[] = {
      {"a missing file", plat::os::Open(In(dir, "missing"), Options(Access::kRead, Create::kOpenExisting), &opened),
       plat::ERROR_FILE_NOT_FOUND},
      {"a new file that exists", plat::os::Open(file, Options(Access::kWrite, Create::kCreateNew), &opened),
       plat::ERROR_FILE_EXISTS},
      {"a file opened as a folder", plat::os::Open(file, folder, &opened), plat::ERROR_DIRECTORY},
      {"a folder that exists", plat::os::MakeFolder(file), plat::ERROR_ALREADY_EXISTS},
      {"a missing folder on the way", plat::os::Stat(In(dir, "missing/file"), &info), plat::ERROR_PATH_NOT_FOUND,
       plat::ERROR_FILE_NOT_FOUND},
      {"a missing file's info", plat::os::Stat(In(dir, "missing"), &info), plat::ERROR_FILE_NOT_FOUND},
      {"a missing folder's names", plat::os::ListFolder(In(dir, "missing"), &names),
       plat::ERROR_PATH_NOT_FOUND, plat::ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // ERROR_SUCCESS in alsoTaken stands for no second code. Without the test for it, a call that
    // wrongly succeeded would equal that default and pass.
    EXPECT_TRUE(c.got == c.expected || (c.alsoTaken != plat::ERROR_SUCCESS && c.got == c.alsoTaken))
        << c.what << ": " << c.got << ", expected " << c.expected;
  }
  // One File served all three opens, and none of them may have left it open.
  EXPECT_FALSE(opened.IsOpen());
  EXPECT_FALSE(plat::os::LastErrorText().empty());
  EXPECT_EQ(ReadAll(file), "x") << "a refused open changed the file";
}

TEST(HostFileInterface, AFinalLinkIsRefusedNeverFollowed) {
  TempDir dir;
  const std::string file = In(dir, "file.bin");
  const std::string link = In(dir, "link");
  WriteNew(file, "x");
  std::string whyNot;
  if (!os_file_host::MakeLink(file, link, false, &whyNot)) GTEST_SKIP() << whyNot;
  File opened;
  // Truncating is the mode in which following the link would do visible harm: the "x" in its file
  // would be gone even if the open then failed.
  OpenOptions noFollow = Options(Access::kWrite, Create::kTruncateOrCreate);
  noFollow.noFollow = true;
  EXPECT_EQ(plat::os::Open(link, noFollow, &opened), plat::ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(ReadAll(file), "x") << "the refused open emptied the link's file";
  FileInfo info;
  // The last argument decides what is described: with false the link itself, with true the file it
  // leads to.
  ASSERT_EQ(plat::os::Stat(link, &info, false), plat::ERROR_SUCCESS);
  EXPECT_EQ(info.kind, FileKind::kLink);
  ASSERT_EQ(plat::os::Stat(link, &info, true), plat::ERROR_SUCCESS);
  EXPECT_EQ(info.kind, FileKind::kFile);
  std::string target;
  ASSERT_EQ(plat::os::ReadLink(link, &target), plat::ERROR_SUCCESS);
  // The link's text comes back as it was given, so it can be compared as a string.
  EXPECT_EQ(target, file);
  ASSERT_EQ(plat::os::RemoveFile(link), plat::ERROR_SUCCESS);
  EXPECT_EQ(plat::os::Stat(link, &info, false), plat::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadAll(file), "x") << "removing the link removed its file";
}

TEST(HostFileInterface, TheHostsFoldersAndProcesses) {
  const std::string temp = plat::os::TempFolder();
  ASSERT_FALSE(temp.empty());
  fs::path expected = fs::temp_directory_path();
  // A path that ends in a separator has no filename, and its parent is the same path without that
  // separator.
  if (!expected.has_filename()) expected = expected.parent_path();  // "...\Temp\" on Windows
  EXPECT_EQ(PathOf(temp), expected);
  EXPECT_NE(temp.back(), '/');
  EXPECT_TRUE(temp.size() <= 3 || temp.back() != '\\') << temp;  // a drive's root keeps its own
  const std::string self = plat::os::ExecutablePath();
  EXPECT_TRUE(fs::is_regular_file(PathOf(self))) << self;
  // The program's own name is expected here, so renaming the test program means changing this
  // text.
  EXPECT_NE(self.find("os_file_tests"), std::string::npos) << self;

  EXPECT_TRUE(plat::os::ProcessRuns(plat::os::ProcessId()));
  // Zero needs its own answer: to POSIX kill it means the caller's process group, so a check that
  // passed it on would say that it runs.
  EXPECT_FALSE(plat::os::ProcessRuns(0));
  // Beyond any id either system gives (Linux: at most 2^22).
  EXPECT_FALSE(plat::os::ProcessRuns(0x7FFFFFFCu));
  std::uint32_t ended = 0;
  std::string whyNot;
  // Kept last, because a skip leaves the test and would drop any checks after it.
  if (!os_file_host::EndedProcessId(&ended, &whyNot)) GTEST_SKIP() << "an ended child: " << whyNot;
  EXPECT_FALSE(plat::os::ProcessRuns(ended)) << "process " << ended << " ended and was waited for";
}

TEST(HostFileInterface, ModesAndTimesAsTheSystemKeepsThem) {
  TempDir dir;
  const std::string path = In(dir, "firmware.sb");
  WriteNew(path, "firmware");
  ASSERT_EQ(plat::os::SetModifiedTime(path, 1700000000), plat::ERROR_SUCCESS);
  FileInfo info;
  ASSERT_EQ(plat::os::Stat(path, &info), plat::ERROR_SUCCESS);
  // The time is set in seconds and read in nanoseconds. The LL matters: 1.7 * 10^18 fits in 64
  // bits but not in 32.
  EXPECT_EQ(info.modifiedNs, 1700000000LL * 1000000000LL);
  ASSERT_EQ(plat::os::SetMode(path, 0400), plat::ERROR_SUCCESS);
  ASSERT_EQ(plat::os::Stat(path, &info), plat::ERROR_SUCCESS);
  // 0400 leaves the owner's write bit, 0200, clear. Only that bit is compared, as the systems need
  // not keep the others alike.
  EXPECT_EQ(info.mode & 0200, 0u);
  File file;
  // The superuser writes whatever the bits say (root on POSIX).
  const bool refuses = plat::os::Open(path, Options(Access::kWrite, Create::kOpenExisting), &file) != plat::ERROR_SUCCESS;
  // For the superuser the open above succeeded, and the same File is used again below.
  file.Close();
  EXPECT_TRUE(refuses || plat::os::UserIsSuperuser()) << "a read-only file opened to write";
  // The question must be answered as the real open was, for an ordinary user and the superuser
  // alike.
  EXPECT_EQ(plat::os::MayReadAndWrite(path), !refuses);
  // Read-only, it is still removed as on POSIX (its folder is the user's).
  ASSERT_EQ(plat::os::Open(path, Options(Access::kRead, Create::kOpenExisting), &file), plat::ERROR_SUCCESS);
  // The mode is changed through a file opened only for reading, since a read-only file could not
  // be opened for writing first.
  ASSERT_EQ(file.SetMode(0600), plat::ERROR_SUCCESS);
  file.Close();
  EXPECT_TRUE(plat::os::MayReadAndWrite(path));
  // Made read-only again so that the removal meets that case; Windows itself refuses to delete a
  // file with the read-only attribute.
  ASSERT_EQ(plat::os::SetMode(path, 0400), plat::ERROR_SUCCESS);
  EXPECT_EQ(plat::os::RemoveFile(path), plat::ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(PathOf(path)));
  // An empty folder goes; one with something in it stays.
  ASSERT_EQ(plat::os::MakeFolder(In(dir, "full")), plat::ERROR_SUCCESS);
  WriteNew(In(dir, "full/file"), "x");
  // The refusal must leave the content alone, which the removal of full/file just below confirms
  // by succeeding.
  EXPECT_EQ(plat::os::RemoveFolder(In(dir, "full")), plat::ERROR_DIR_NOT_EMPTY);
  ASSERT_EQ(plat::os::RemoveFile(In(dir, "full/file")), plat::ERROR_SUCCESS);
  EXPECT_EQ(plat::os::RemoveFolder(In(dir, "full")), plat::ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(PathOf(In(dir, "full"))));
}

}  // namespace
