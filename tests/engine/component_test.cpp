#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/st_config_info.h"
#include "engine/st_drive.h"
#include "engine/st_fw_component.h"
#include "platform/os/os_file.h"
#include "support/temp_dir.h"
#include "updater/st_updater.h"

namespace {

// Two lines of 30 and 32 bytes, CR LF included, so a payload written after this header and the
// five-byte marker starts at offset 67.
const std::string kHeader = "Product Version: 000.000.019\r\nComponent Version: 115.003.000\r\n";
// The hex escape ends at the S, which is no hex digit, so this is the byte 0x1A followed by four
// letters.
const std::string kMarker = "\x1ASTMP";

// The members are built in the order they are declared: the updater takes the address of config,
// so config has to stand before it, and it also outlives the updater on the way down.
class Components : public ::testing::Test {
 protected:
  Components() { config.SetComponentFolder(dir.Path().string()); }
  // Loads the file as the component of a layout record.
  std::unique_ptr<CStFwComponent> Load(std::uint8_t index, const std::string& file, const std::string& content) {
    // Writing comes first because the component reads the file in its constructor. A second call
    // with the same name replaces the content, which lets a table of cases run through one folder.
    dir.Write(file, content);
    return std::make_unique<CStFwComponent>(&updater, index);
  }
  TempDir dir;
  CStConfigInfo config;
  CStUpdater updater{&config};
};

// The component's whole image as text.
std::string Image(const CStFwComponent& component) {
  // The buffer has exactly the component's size, so none of the 0xFF padding that GetData adds
  // past the end can get into the comparison. An empty image gives an empty string.
  std::string got(component.GetSize(), '\0');
  component.GetData(0, static_cast<std::uint32_t>(got.size()), reinterpret_cast<std::uint8_t*>(got.data()));
  return got;
}

// Makes content in which a misplaced or stale block shows. Two seeds below 256 differ in each
// byte, since 7 times their difference is never a multiple of 256. The term i / 251 breaks the
// period of 256 that i * 31 alone would have: with seed 1, byte 0 is 7 and byte 256 is 8.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
  return out;
}

// Files made just before they are read count as settled: for the cases
// whose changes every timestamp shows (size, inode, a time set apart).
class SettledFiles {
 public:
  // The cache belongs to the whole process, so this setting reaches beyond the test that makes it.
  // The destructor puts the usual time back even when an ASSERT leaves the test early.
  SettledFiles() { CStFwImageCache::Process().SetSettleTime({}, {}); }
  ~SettledFiles() {
    CStFwImageCache::Process().ResetSettleTime();
  }
};

// A time well before the test, so that a rewrite stamps a different one.
void SetOld(const std::string& path) {
  // The cache tells files apart by their times among other things. With 400 days between the old
  // stamp and the next write, the two differ even on a file system that keeps whole seconds.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
}

// Returns once the file system stamps a change later than path's last one
// (its clock moves in ticks of some milliseconds), so that a change made
// next shows in path's change time: awaited by writing a probe file.
void AwaitTheNextFileClockTick(const TempDir& dir, const std::string& path) {
  plat::os::FileInfo file, probe;
  ASSERT_EQ(plat::os::Stat(path, &file), 0u);
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    dir.Write("clock-probe", "tick");
    ASSERT_EQ(plat::os::Stat(dir.File("clock-probe"), &probe), 0u);
    if (probe.changedNs > file.changedNs) {
      std::filesystem::remove(dir.File("clock-probe"));
      return;
    }
  }
  FAIL() << "the file clock never moved";
}

// Runs each content through a newly built component and checks the status twice, on the component
// and in the updater's error object, before it compares the payload. The same marker bytes end a
// header at index 2 and are plain data at index 8.
TEST_F(Components, PayloadAndStatusByContent) {
  struct Case {
    const char* what;
    std::uint8_t index;  // 2 usbmsc.sb (encrypted), 8 extra.bin (not)
    std::string content;
    StStatus status;
    std::string payload;
  };
  const std::string body = "\x01\x02PAYLOAD\xFF";
  const Case cases[] = {
      {"header and marker", 2, kHeader + kMarker + body, ST_OK, body},
      {"two markers: the first ends the header", 2, kHeader + kMarker + "ab" + kMarker + "cd", ST_OK,
       "ab" + kMarker + "cd"},
      {"header without a marker", 2, kHeader + body, ST_ERR_FILE_READ, ""},
      {"header only", 2, kHeader, ST_ERR_FILE_READ, ""},
      {"only a component line, and a marker", 2, "Component Version: 1.2.3\r\n" + kMarker + "x", ST_OK, "x"},
      {"marker cut at the end of the file", 2, kHeader + "\x1ASTM", ST_ERR_FILE_READ, ""},
      {"no header: the marker is payload", 8, "id" + kMarker + "block", ST_OK, "id" + kMarker + "block"},
      {"empty identity block", 8, "", ST_OK, ""},
      {"empty firmware image", 2, "", ST_ERR_FILE_READ, ""},
      {"firmware with a header and nothing after the marker", 2, kHeader + kMarker, ST_ERR_FILE_READ, ""},
  };
  for (const Case& c : cases) {
    // The name has to match the index, because the component looks its file up by the layout
    // record and is never told the name.
    const std::string file = c.index == 2 ? "usbmsc.sb" : "extra.bin";
    auto component = Load(c.index, file, c.content);
    EXPECT_EQ(component->GetStatus(), c.status) << c.what;
    // The error object is filled in on success too, so these three checks hold for each case and
    // not just for the failing ones.
    EXPECT_EQ(updater.GetErrorObject()->GetName(), "CStFwComponent") << c.what;
    EXPECT_EQ(updater.GetErrorObject()->GetStatus(), c.status) << c.what;
    EXPECT_EQ(updater.GetErrorObject()->GetValue(), c.index) << c.what;  // names the drive
    if (c.status != ST_OK) continue;
    // An assertion, since the read below takes its length from the expected payload: with a wrong
    // size, padding or a cut would blur the comparison.
    ASSERT_EQ(component->GetSize(), c.payload.size()) << c.what;
    std::string got(c.payload.size(), '\0');
    component->GetData(0, static_cast<std::uint32_t>(got.size()), reinterpret_cast<std::uint8_t*>(got.data()));
    EXPECT_EQ(got, c.payload) << c.what;
  }
}

// Covers the version fields of a good header and then the indexes that lead to no file. A file
// that is absent, a record without an image and an index past the records in use all end in the
// same open error.
TEST_F(Components, VersionsMissingFilesAndRecordsNotInUse) {
  auto loaded = Load(2, "usbmsc.sb", kHeader + kMarker + "x");
  CStVersionInfo product, component;
  loaded->GetProductVersion(product);
  loaded->GetComponentVersion(component);
  // The third group, "019", has to be read as decimal: its leading zero carries no meaning.
  EXPECT_EQ(product.GetRevision(), 19);
  EXPECT_EQ(component.GetMajor(), 115);
  EXPECT_EQ(loaded->GetHeaderState(), HeaderState::kComplete);

  CStFwComponent missing(&updater, 4);  // stmpsys.sb is not there
  EXPECT_EQ(missing.GetStatus(), ST_ERR_FILE_OPEN);
  EXPECT_EQ(updater.GetErrorObject()->GetValue(), 4);
  CStFwComponent dataDrive(&updater, 0);  // record 0 has no image
  EXPECT_EQ(dataDrive.GetStatus(), ST_ERR_FILE_OPEN);
  CStFwComponent beyond(&updater, 12);
  EXPECT_EQ(beyond.GetStatus(), ST_ERR_FILE_OPEN);
}

// Reading past the end of an image is no error: GetData fills the rest of the requested length
// with 0xFF. From the five bytes ABCDE, offset 3 and length 4 give D, E and two bytes of padding,
// and offset 900 gives padding alone.
TEST_F(Components, DataIsPaddedWithFF) {
  auto c = Load(2, "usbmsc.sb", kHeader + kMarker + "ABCDE");
  struct Case {
    std::uint64_t offset;
    std::uint32_t length;
    std::string expected;
  };
  const Case cases[] = {{0, 5, "ABCDE"},
                        {0, 8, "ABCDE\xFF\xFF\xFF"},
                        {3, 4, "DE\xFF\xFF"},
                        {5, 3, "\xFF\xFF\xFF"},
                        {900, 2, "\xFF\xFF"},
                        {0, 0, ""}};
  for (const Case& k : cases) {
    CStByteArray out(k.length);
    ASSERT_EQ(c->GetData(k.offset, k.length, out), ST_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), k.length), k.expected) << k.offset;
  }
  // The buffer's own capacity is a different matter from the image's end: four bytes asked for
  // with room for two is refused, although the image holds five.
  CStByteArray small(2);
  EXPECT_EQ(c->GetData(0, 4, small), ST_ERR_FIELD_RANGE);
  // An image of no bytes is valid at this index, and a read from it is padding from the first byte
  // on.
  auto empty = Load(8, "extra.bin", "");
  CStByteArray out(4);
  empty->GetData(0, 4, out);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), 4), "\xFF\xFF\xFF\xFF");
}

// A read-back matches where it holds the image and 0xFF beyond it, as
// GetData hands them out; one other byte anywhere, also far out in the
// erased tail, is a mismatch.
TEST_F(Components, AReadBackMatchesTheImageAndTheErasedTail) {
  auto c = Load(2, "usbmsc.sb", kHeader + kMarker + Pattern(3000, 1));
  const std::uint32_t length = 65536;
  for (const std::uint64_t offset : {0ull, 2990ull, 3000ull, 70000ull}) {
    std::vector<std::uint8_t> back(length);
    ASSERT_EQ(c->GetData(offset, length, back.data()), ST_OK);
    EXPECT_TRUE(c->Matches(offset, back.data(), length)) << offset;
    for (const std::uint32_t at : {0u, 9u, 4095u, 4096u, 40000u, length - 1}) {
      back[at] ^= 0x01;
      EXPECT_FALSE(c->Matches(offset, back.data(), length)) << offset << " " << at;
      back[at] ^= 0x01;
    }
  }
  EXPECT_TRUE(c->Matches(0, nullptr, 0));
}

// The decryptor returns its result through two out parameters in a new array that the caller owns
// and has to release with delete[]. The input includes 0xFF and a final 0, so a copy that stopped
// at a zero or trimmed padding would be noticed.
TEST(Decrypt, HandsOnAnExactCopy) {
  const std::uint8_t input[5] = {1, 2, 3, 0xFF, 0};
  std::uint8_t* out = nullptr;
  std::uint64_t length = 0;
  CStDecrypt decrypt(input, 5, &out, &length);
  ASSERT_EQ(decrypt.GetStatus(), ST_OK);
  // Has to hold before the next line, which reads five bytes from the returned pointer.
  ASSERT_EQ(length, 5u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 5), std::vector<std::uint8_t>(input, input + 5));
  EXPECT_NE(out, input);
  delete[] out;
}

// The bytes are rounded up to whole sectors, and a command carries as many sectors as fit into 64
// KiB, but at least one. For 100000 bytes in sectors of 2048 that is 49 sectors at 32 per command:
// one full command and a remainder of 17.
TEST(WritePlan, SectorArithmetic) {
  struct Case {
    std::uint64_t bytes;
    std::uint32_t sectorSize;
    std::uint64_t s;
    std::uint32_t p;
    std::uint64_t c, r;
  };
  const Case cases[] = {
      {22501, 512, 44, 128, 0, 44},        // 19941 bytes of image and 2560 of reserve
      {65536 * 3, 512, 384, 128, 3, 0},    // an exact multiple: no remainder command
      {65536 * 3 + 1, 512, 385, 128, 3, 1},
      {100000, 2048, 49, 32, 1, 17},
      {200000, 131072, 2, 1, 2, 0},        // sectors above 64 KiB: one per command
      {0, 512, 0, 128, 0, 0},
  };
  for (const Case& k : cases) {
    const CStSystemDrive::Plan plan = CStSystemDrive::PlanFor(k.bytes, k.sectorSize);
    EXPECT_EQ(plan.sectors, k.s) << k.bytes;
    EXPECT_EQ(plan.perCommand, k.p) << k.bytes;
    EXPECT_EQ(plan.full, k.c) << k.bytes;
    EXPECT_EQ(plan.remainder, k.r) << k.bytes;
  }
}

// Follows one drive from its index to its layout entry: the index has to be set before Bind, which
// picks the component by it. The transport may be null here, as sizes and file versions come from
// the image alone.
TEST_F(Components, BindSizesTheDriveAndVersionsFollowTheComponent) {
  dir.Write("bootmanager.sb", kHeader + kMarker + std::string(19941, 'b'));
  CStSystemDrive drive;
  drive.SetDriveIndex(1);
  drive.SetTag(0x50);
  ASSERT_EQ(drive.Bind(nullptr, &updater, nullptr), ST_OK);
  LogicalDriveEntry entry{};
  drive.GetLayoutEntry(&entry);
  EXPECT_EQ(std::uint64_t{entry.size}, 22501u);  // image and the 2560-byte reserve
  // Starts at a value that is neither answer, so the 0 expected below proves that the call wrote
  // it.
  std::int32_t flag = 7;
  drive.HasRequiredSize(flag);
  EXPECT_EQ(flag, 0);  // the player's drive is not known yet
  LogicalDriveEntry same = entry;
  drive.SetDeviceEntry(&same);
  drive.HasRequiredSize(flag);
  EXPECT_EQ(flag, 1);  // equal sizes suffice

  CStSystemDrive broken;
  broken.SetDriveIndex(4);  // stmpsys.sb missing
  EXPECT_EQ(broken.Bind(nullptr, &updater, nullptr), ST_ERR_FILE_OPEN);
  CStVersionInfo version;
  // After a failed Bind the two version calls differ: the component version repeats the bind's
  // error, while the product version still reports success.
  EXPECT_EQ(broken.GetFileComponentVersion(version), ST_ERR_FILE_OPEN);
  EXPECT_EQ(broken.GetFileProductVersion(version), ST_OK);
}

// Sixteen binds, eight for each drive, must cost one reading of the file. Each drive still gets
// the full image, both versions and its own entry in the error object, so sharing the image stays
// invisible to callers.
TEST_F(Components, AnUnchangedFileIsReadOnceForEveryBindOfBothDrives) {
  SettledFiles settled;
  const std::string body = Pattern(70000, 1);
  dir.Write("usbmsc.sb", kHeader + kMarker + body);
  const std::string path = dir.File("usbmsc.sb");
  CStFwImageCache& cache = CStFwImageCache::Process();
  // The counter runs for the life of the process, so only its increase says something about this
  // test.
  const std::uint64_t before = cache.Reads(path);
  CStSystemDrive primary, secondary;  // the primary and secondary copy of one file
  primary.SetDriveIndex(2);
  secondary.SetDriveIndex(3);
  for (int open = 0; open < 8; ++open) {  // every scan and every open binds again
    // Also called in the first round, when nothing is bound yet, so releasing an empty drive has
    // to be harmless.
    primary.ReleaseComponent();
    secondary.ReleaseComponent();
    ASSERT_EQ(primary.Bind(nullptr, &updater, nullptr), ST_OK) << open;
    EXPECT_EQ(updater.GetErrorObject()->GetValue(), 2) << open;  // each bind is still recorded
    EXPECT_EQ(updater.GetErrorObject()->GetStatus(), ST_OK) << open;
    ASSERT_EQ(secondary.Bind(nullptr, &updater, nullptr), ST_OK) << open;
    EXPECT_EQ(updater.GetErrorObject()->GetValue(), 3) << open;
  }
  EXPECT_EQ(cache.Reads(path) - before, 1u);
  for (const CStSystemDrive* drive : {&primary, &secondary}) {
    EXPECT_EQ(Image(*drive->GetComponent()), body);
    EXPECT_EQ(drive->GetComponent()->GetHeaderState(), HeaderState::kComplete);
    CStVersionInfo product, component;
    drive->GetFileProductVersion(product);
    drive->GetFileComponentVersion(component);
    EXPECT_EQ(product.GetRevision(), 19);
    EXPECT_EQ(component.GetMajor(), 115);
    LogicalDriveEntry entry{};
    drive->GetLayoutEntry(&entry);
    // These two drives reserve 51200 bytes beyond the image, which makes 121200 for the 70000
    // bytes used here.
    EXPECT_EQ(std::uint64_t{entry.size}, body.size() + 51200);
  }
}

TEST_F(Components, AChangedOrReplacedFileIsReadAnew) {
  SettledFiles settled;
  struct Case {
    const char* what;
    void (*change)(const TempDir& dir, const std::string& content);
    std::size_t size;  // of the new content
  };
  const Case cases[] = {
      {"rewritten in place, same size", [](const TempDir& d, const std::string& c) { d.Write("extra.bin", c); },
       65536},
      {"replaced by another file",
       [](const TempDir& d, const std::string& c) {
         d.Write("extra.new", c);
         std::filesystem::rename(d.File("extra.new"), d.File("extra.bin"));
       },
       65536},
      {"replaced, with the old time", 
       [](const TempDir& d, const std::string& c) {
         const auto time = std::filesystem::last_write_time(d.File("extra.bin"));
         d.Write("extra.new", c);
         std::filesystem::last_write_time(d.File("extra.new"), time);
         std::filesystem::rename(d.File("extra.new"), d.File("extra.bin"));
       },
       65536},
      // As an unpacking over an earlier one does: same file, same size, and
      // the archive's time again; only the change time tells.
      {"written over in place, with the old time",
       [](const TempDir& d, const std::string& c) {
         const auto time = std::filesystem::last_write_time(d.File("extra.bin"));
         AwaitTheNextFileClockTick(d, d.File("extra.bin"));
         d.Write("extra.bin", c);
         std::filesystem::last_write_time(d.File("extra.bin"), time);
       },
       65536},
      {"grown", [](const TempDir& d, const std::string& c) { d.Write("extra.bin", c); }, 65537},
      {"emptied", [](const TempDir& d, const std::string& c) { d.Write("extra.bin", c); }, 0},
  };
  const std::string path = dir.File("extra.bin");
  CStFwImageCache& cache = CStFwImageCache::Process();
  unsigned seed = 10;
  for (const Case& c : cases) {
    const std::string first = Pattern(65536, ++seed);
    dir.Write("extra.bin", first);
    SetOld(path);
    const std::uint64_t before = cache.Reads(path);
    CStFwComponent old(&updater, 8);
    ASSERT_EQ(old.GetStatus(), ST_OK) << c.what;
    CStFwComponent same(&updater, 9);  // the secondary copy: no new reading
    EXPECT_EQ(cache.Reads(path) - before, 1u) << c.what;
    const std::string second = Pattern(c.size, ++seed);
    c.change(dir, second);
    CStFwComponent fresh(&updater, 8);
    ASSERT_EQ(fresh.GetStatus(), ST_OK) << c.what;
    EXPECT_EQ(cache.Reads(path) - before, 2u) << c.what;
    EXPECT_EQ(Image(fresh), second) << c.what;
    EXPECT_EQ(Image(old), first) << c.what;  // an image handed out never changes
    EXPECT_EQ(Image(same), first) << c.what;
    std::filesystem::remove(path);
  }
}

// The identity block is rewritten in place just before each restore; a file
// changed so recently that its timestamp could hide the next change is not
// trusted, however fine or coarse the file system's clock.
TEST_F(Components, AFileRewrittenRightAfterItsReadingIsReadAnew) {
  // The usual settle time applies here, as no SettledFiles is made. Size and path stay the same in
  // all rounds, so only the new bytes show whether an image from the round before was handed out
  // again.
  for (unsigned round = 0; round < 50; ++round) {
    const std::string content = Pattern(65536, round);
    dir.Write("extra.bin", content);
    CStFwComponent component(&updater, 8);
    ASSERT_EQ(component.GetStatus(), ST_OK) << round;
    ASSERT_EQ(Image(component), content) << round;
  }
}

// Each case starts from a good image that has already been read, so a kept copy exists when the
// file is removed or damaged. The failure must come through all the same, and a good file put back
// must load again.
TEST_F(Components, ARemovedOrDamagedFileFailsAsAlways) {
  SettledFiles settled;
  const std::string good = kHeader + kMarker + Pattern(3000, 3);
  const std::string path = dir.File("usbmsc.sb");
  struct Case {
    const char* what;
    bool remove;
    std::string content;
    StStatus status;
  };
  const Case cases[] = {
      {"removed", true, "", ST_ERR_FILE_OPEN},
      {"emptied", false, "", ST_ERR_FILE_READ},
      {"the marker lost", false, kHeader + Pattern(3000, 3), ST_ERR_FILE_READ},
      {"only the header left", false, kHeader, ST_ERR_FILE_READ},
      {"nothing after the marker", false, kHeader + kMarker, ST_ERR_FILE_READ},
  };
  // Supplies the system error of a file that cannot be found, so the removed case can be compared
  // with it instead of with a number that depends on the platform.
  CStFwComponent never(&updater, 4);  // stmpsys.sb was never there: today's codes
  ASSERT_EQ(never.GetStatus(), ST_ERR_FILE_OPEN);
  for (const Case& c : cases) {
    dir.Write("usbmsc.sb", good);
    SetOld(path);
    CStFwComponent loaded(&updater, 2);
    ASSERT_EQ(loaded.GetStatus(), ST_OK) << c.what;
    if (c.remove) {
      std::filesystem::remove(path);
    } else {
      dir.Write("usbmsc.sb", c.content);
    }
    for (int bind = 0; bind < 2; ++bind) {  // a failure is not kept: the same each time
      CStFwComponent failed(&updater, 2);
      EXPECT_EQ(failed.GetStatus(), c.status) << c.what;
      EXPECT_EQ(failed.GetSize(), 0u) << c.what;
      EXPECT_EQ(failed.GetSystemError(), c.remove ? never.GetSystemError() : 0u) << c.what;
      EXPECT_EQ(updater.GetErrorObject()->GetName(), "CStFwComponent") << c.what;
      EXPECT_EQ(updater.GetErrorObject()->GetStatus(), c.status) << c.what;
      EXPECT_EQ(updater.GetErrorObject()->GetValue(), 2) << c.what;
    }
    // The drive passes the component's status on unchanged from Bind.
    CStSystemDrive drive;
    drive.SetDriveIndex(2);
    EXPECT_EQ(drive.Bind(nullptr, &updater, nullptr), c.status) << c.what;
    dir.Write("usbmsc.sb", good);  // put back: read again, whole
    CStFwComponent back(&updater, 2);
    ASSERT_EQ(back.GetStatus(), ST_OK) << c.what;
    EXPECT_EQ(Image(back), Pattern(3000, 3)) << c.what;
  }
}

// The rule itself: an image is handed out for the identity it was read
// with, and only when the file's last change lay far enough before the
// reading that a later change must stamp another time.
TEST(ImageCache, KeepsOnlyImagesOfSettledFilesForTheirIdentity) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  CStFwImageCache cache;  // not the process's
  cache.SetSettleTime(milliseconds(20), seconds(2));
  // One empty image serves all cases: the cache is judged by whether it returns this very pointer,
  // so the content plays no part.
  const auto image = std::make_shared<const CStFwImage>();
  const auto readStart = std::chrono::system_clock::time_point(seconds(1800000000));
  // The same instant as readStart in nanoseconds, the unit of the identity's times. The two have
  // to be changed together.
  const std::int64_t startNs = 1800000000ll * 1000000000;
  const CStFileIdentity base{1, 2, 3, startNs - 5000000000ll + 123, startNs - 5000000000ll + 123};
  struct Case {
    const char* what;
    std::int64_t changedBeforeStart;  // ns
    bool wholeSeconds;
    bool kept;
  };
  // Normally 20 ms must lie between the change and the start of the reading, and exactly 20 ms is
  // enough. Times in whole seconds may come from a coarse clock, so there the two seconds apply: a
  // change one second before is not kept, though it is far more than 20 ms.
  const Case cases[] = {
      {"changed long before", 5000000000ll, false, true},
      {"changed 30 ms before", 30000000ll, false, true},
      {"changed 20 ms before", 20000000ll, false, true},
      {"changed 19 ms before", 19000000ll, false, false},
      {"changed while being read", -1000000ll, false, false},
      {"whole seconds, 3 s before", 3000000000ll, true, true},
      {"whole seconds, 1 s before", 1000000000ll, true, false},
  };
  for (const Case& c : cases) {
    CStFileIdentity identity = base;
    identity.changedNs = startNs - c.changedBeforeStart;
    // The start is a whole second, so taking off whole seconds leaves both times without a
    // fraction, which selects the longer limit. The 7 ns in the other branch give the modification
    // time a fraction.
    identity.modifiedNs = c.wholeSeconds ? identity.changedNs - 1000000000ll : identity.changedNs - 7;
    // Store reports nothing when it declines an image; the lookup that follows is what shows it.
    cache.Store("/f", identity, true, readStart, image);
    EXPECT_EQ(cache.Find("/f", identity, true) == image, c.kept) << c.what;
    if (!c.kept) continue;
    CStFileIdentity other = identity;
    EXPECT_EQ(cache.Find("/f", identity, false), nullptr) << c.what;  // read for the other flag
    EXPECT_EQ(cache.Find("/g", identity, true), nullptr) << c.what;
    // One field at a time is raised and put back, so each lookup differs from the stored identity
    // in a single place and a field left out of the comparison would be found.
    for (std::uint64_t* field : {&other.device, &other.inode, &other.size}) {
      *field += 1;
      EXPECT_EQ(cache.Find("/f", other, true), nullptr) << c.what;
      *field -= 1;
    }
    for (std::int64_t* field : {&other.modifiedNs, &other.changedNs}) {
      *field += 1;
      EXPECT_EQ(cache.Find("/f", other, true), nullptr) << c.what;
      *field -= 1;
    }
    // Also clears the path for the next case, which stores under the same name.
    cache.Forget("/f");
    EXPECT_EQ(cache.Find("/f", identity, true), nullptr) << c.what;
  }
}

// Folders made and removed one after another (each restore of a test, say)
// cannot make the process grow: the image used longest ago makes room.
TEST(ImageCache, KeepsAtMostTheImagesOfBothFolders) {
  CStFwImageCache cache;
  cache.SetSettleTime({}, {});
  const auto readStart = std::chrono::system_clock::now();
  const CStFileIdentity identity{1, 2, 3, 4, 5};
  std::vector<std::shared_ptr<const CStFwImage>> images;
  // Runs one step past the limit, so the last Store is the one that has to push an image out.
  for (std::size_t i = 0; i <= CStFwImageCache::kMaxImages; ++i) {
    images.push_back(std::make_shared<const CStFwImage>());
    if (i == CStFwImageCache::kMaxImages) {
      // The lookup counts as a use and has to come before the last Store: it makes "/1" the oldest
      // entry, where by order of storing alone it would be "/0".
      EXPECT_EQ(cache.Find("/0", identity, false), images[0]);  // used again: kept
    }
    cache.Store("/" + std::to_string(i), identity, false, readStart, images.back());
  }
  EXPECT_EQ(cache.Find("/0", identity, false), images[0]);
  EXPECT_EQ(cache.Find("/1", identity, false), nullptr);  // the one used longest ago
  for (std::size_t i = 2; i <= CStFwImageCache::kMaxImages; ++i) {
    EXPECT_EQ(cache.Find("/" + std::to_string(i), identity, false), images[i]) << i;
  }
}

}  // namespace
