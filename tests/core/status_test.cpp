/*
 * Checks the error reporting shared by the library's objects. A status code maps to a message id
 * through a table, an object carries its own status and system error, and a CStError record takes
 * a copy of them when something fails. FailingObject drives that protocol from outside, either
 * through RecordFailure or by setting the two values directly. The last tests cover the mapping of
 * Windows version numbers to a platform class, first as a plain function and then through an
 * installed simulated machine.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/platform_class.h"
#include "core/st_base.h"
#include "core/st_error.h"
#include "core/status.h"
#include "platform/sim/simulated_machine.h"

namespace {

// A library object that fails the way the library's objects do.
class FailingObject : public CStBase {
 public:
  FailingObject() : CStBase("CStFailing") {}
  // Records the failure and hands the code back, so a caller can record and return in one
  // statement. The object itself ends up clean.
  StStatus Fail(CStError* record, StStatus code, std::uint32_t error) {
    return RecordFailure(record, code, error);
  }
  StStatus FailWithText(CStError* record, StStatus code, std::uint32_t error, const std::wstring& t) {
    return RecordFailure(record, code, error, t);
  }
  // Leaves the failure standing in the object, unlike Fail, so that a test can pass the object to
  // Record itself.
  void Set(StStatus status, std::uint32_t error) {
    SetStatus(status);
    SetSystemError(error);
  }
};

TEST(StatusTable, MessageIdsFollowTheTable) {
  struct Case {
    StStatus status;
    std::uint32_t id;
  };
  // The ids do not follow the codes by any arithmetic, and some even run the other way round, as
  // with volume lock at 150 and unlock at 149, so they have to come from the table.
  const Case cases[] = {
      {ST_OK, 108},           {ST_ERR_GENERIC, 109},         {ST_ERR_FIELD_RANGE, 111},
      {ST_ERR_INFO_TYPE, 116}, {-5, 113},                    {-29, 137},
      {-30, 170},             {ST_ERR_VOLUME_LOCK, 150},     {ST_ERR_VOLUME_UNLOCK, 149},
      {-35, 176},             {ST_ERR_SECTOR_READ, 178},     {-38, 177},
      {ST_ERR_IMAGE_LOAD, 100}, {ST_ERR_MEDIA_TABLE, 210},   {-44, 211},
      {-50, 217},             {ST_ERR_MUTEX, 219},           {-54, 222},
      {ST_ERR_DRIVE_MAP, 622}, {ST_ERR_NOT_ADMIN, 629},      {-59, 634},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusMessageId(c.status), c.id) << c.status;
}

TEST(StatusTable, CodesOutsideTheTableHaveNoMessage) {
  // 1 lies on the positive side and -60 one step past the last entry, so the lookup must check
  // both ends. An id of 0 means that there is no message.
  for (StStatus s : {1, -60, ST_ERR_RESOURCE_LIBRARY, ST_ERR_VENDOR_SENSE, -1000})
    EXPECT_EQ(StatusMessageId(s), 0u) << s;
}

TEST(StatusTable, EveryCodeFromZeroToMinus59IsListedOnceInOrder) {
  std::set<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < kStatusMessageCount; ++i) {
    // Entry i must hold status -i, so a new code can only be added at the end of the table,
    // without a gap.
    EXPECT_EQ(kStatusMessages[i].status, -static_cast<StStatus>(i));
    ids.insert(kStatusMessages[i].stringId);
  }
  // The set drops duplicates, so its size equals the table's only if each id is different.
  EXPECT_EQ(ids.size(), kStatusMessageCount);  // no two codes share a message
}

TEST(CStBaseTest, FreshObjectIsCleanAndNamed) {
  CStBase object("CStByteArray");
  EXPECT_EQ(object.GetStatus(), ST_OK);
  EXPECT_EQ(object.GetSystemError(), 0u);
  EXPECT_EQ(object.GetName(), "CStByteArray");
}

TEST(CStErrorTest, StartsEmptyWithNoValue) {
  CStError record;
  EXPECT_EQ(record.GetName(), "");
  EXPECT_EQ(record.GetStatus(), ST_OK);
  EXPECT_EQ(record.GetSystemError(), 0u);
  EXPECT_EQ(record.GetValue(), 255);
  EXPECT_EQ(record.GetText(), L"");
}

TEST(CStErrorTest, RecordOfACleanObjectStillOverwritesButKeepsValueAndText) {
  CStError record;
  FailingObject failing;
  failing.Set(ST_ERR_FILE_OPEN, 2);
  // The type of the second argument picks the overload: a byte stores the value, a wide string
  // stores the text, and each leaves the other's field alone.
  record.Record(failing, std::uint8_t{4});
  record.Record(failing, std::wstring(L"sense"));
  CStBase clean("CStClean");
  // Record returns the object's system error, here 0. Name, status and error are overwritten even
  // by an object without a failure, while value and text stay from the earlier calls.
  EXPECT_EQ(record.Record(clean), 0u);
  EXPECT_EQ(record.GetName(), "CStClean");
  EXPECT_EQ(record.GetStatus(), ST_OK);
  EXPECT_EQ(record.GetSystemError(), 0u);
  EXPECT_EQ(record.GetValue(), 4);
  EXPECT_EQ(record.GetText(), L"sense");
}

TEST(CStErrorTest, ValueOfAnEarlierRecordSurvivesALaterOne) {
  CStError record;
  FailingObject first;
  first.Set(ST_ERR_FILE_READ, 30);
  EXPECT_EQ(record.Record(first, std::uint8_t{7}), 30u);
  FailingObject second;
  second.Set(ST_ERR_VERIFY, 0);
  record.Record(second);
  // The 7 belongs to the first failure although the status is now that of the second, so the value
  // means something only right after a Record call that passed one.
  EXPECT_EQ(record.GetValue(), 7);
  EXPECT_EQ(record.GetStatus(), ST_ERR_VERIFY);
}

TEST(FailureProtocol, RecordsThenLeavesTheObjectClean) {
  CStError record;
  FailingObject object;
  // The order inside RecordFailure matters: if the object were reset before it was copied, the
  // record would show ST_OK and 0 instead of this code and 31.
  EXPECT_EQ(object.FailWithText(&record, ST_ERR_SCSI_COMMAND, 31, L"0x70, 0x0"), ST_ERR_SCSI_COMMAND);
  EXPECT_EQ(record.GetName(), "CStFailing");
  EXPECT_EQ(record.GetStatus(), ST_ERR_SCSI_COMMAND);
  EXPECT_EQ(record.GetSystemError(), 31u);
  EXPECT_EQ(record.GetText(), L"0x70, 0x0");
  EXPECT_EQ(object.GetStatus(), ST_OK);
  EXPECT_EQ(object.GetSystemError(), 0u);
  // Without a record the code still comes back and the object is clean.
  EXPECT_EQ(object.Fail(nullptr, ST_ERR_DEVICE_CONTROL, 5), ST_ERR_DEVICE_CONTROL);
  EXPECT_EQ(object.GetStatus(), ST_OK);
}

TEST(PlatformClassTest, VersionsClassifyAsTheTableSays) {
  struct Case {
    std::uint32_t major, minor;
    PlatformClass expected;
  };
  // The rows mark the edges of the ranges: 4.10 is still Win9x and 4.11 is not, 4.89 is unknown
  // and everything listed from 4.90 is WinMe. 5.1 and 5.2 share one class.
  const Case cases[] = {
      {4, 0, kPlatformWin9x},  {4, 10, kPlatformWin9x}, {4, 11, kPlatformOther},
      {4, 50, kPlatformOther}, {4, 89, kPlatformOther}, {4, 90, kPlatformWinMe},
      {4, 95, kPlatformWinMe}, {5, 0, kPlatformWin2000}, {5, 1, kPlatformWinXp},
      {5, 2, kPlatformWinXp},  {6, 0, kPlatformOther},  {3, 51, kPlatformOther},
      {10, 0, kPlatformOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyWindowsVersion(c.major, c.minor), c.expected) << c.major << "." << c.minor;
    plat::sim::SimulatedMachine machine;
    machine.SetVersion(c.major, c.minor);
    // Declared after machine, so it is destroyed first and the machine outlives its installation.
    // Each row installs a new machine, so GetPlatformClass must not keep the answer of an earlier
    // one.
    plat::ScopedMachine installed(machine);
    EXPECT_EQ(GetPlatformClass(), c.expected) << c.major << "." << c.minor;
  }
}

TEST(PlatformClassTest, DefaultMachineIsWindowsXp) {
  plat::sim::SimulatedMachine machine;
  plat::ScopedMachine installed(machine);
  EXPECT_EQ(GetPlatformClass(), kPlatformWinXp);
}

}  // namespace
