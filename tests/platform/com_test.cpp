// The COM part of the interface: class monikers, the running object table
// of each machine, the apartment call, the narrow version query, and the
// simulated machine's shell asking the registered AutoPlay cancellers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/autoplay.h"
#include "platform/com.h"
#include "platform/host_machine.h"
#include "platform/last_error.h"
#include "platform/running_object_table.h"
#include "platform/sim/plain_disk.h"
#include "platform/sim/simulated_machine.h"
#include "platform/version.h"

namespace {

using namespace plat;

// Same class as the text 9f1661c7-6407-4375-8c28-8fd2c21e3ebc in the shell tests. The first three
// groups are stored as numbers and the last eight bytes in the order of the text, so a parser that
// swaps bytes fails the comparison.
const CLSID kFirst = {0x9F1661C7, 0x6407, 0x4375, {0x8C, 0x28, 0x8F, 0xD2, 0xC2, 0x1E, 0x3E, 0xBC}};
const CLSID kSecond = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
// Class ids stand under this key as the names of values, not as their data, which is why List
// writes values without data.
constexpr const wchar_t* kClasses =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\CancelAutoplay\\CLSID";

// A canceller of a test: answers as told, counts its questions and its
// references; with asker false it does not offer IQueryCancelAutoPlay.
class TestCanceller final : public IQueryCancelAutoPlay {
 public:
  TestCanceller(HRESULT answer, bool asker) : answer_(answer), asker_(asker) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    // IUnknown is answered even when asker is false. Such an object can be registered in the
    // table, but the shell's query for the canceller interface fails on it.
    if (iid == IID_IUnknown || (asker_ && iid == IID_IQueryCancelAutoPlay)) {
      *object = static_cast<IQueryCancelAutoPlay*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  // Reaching zero frees nothing here; the count is there for the tests to read.
  ULONG Release() override { return --references; }  // lives on the test's stack
  HRESULT AllowAutoPlay(LPCWSTR path, DWORD contentType, LPCWSTR label, DWORD) override {
    ++questions;
    lastPath = path;
    lastLabel = label;
    lastContent = contentType;
    return answer_;
  }

  // Starts at 1 for the test itself. A count of 2 therefore means one other holder, such as the
  // table, and 1 means that everyone else has let go.
  std::atomic<ULONG> references{1};
  int questions = 0;
  std::wstring lastPath, lastLabel;
  DWORD lastContent = 0;

 private:
  HRESULT answer_;
  bool asker_;
};

// The caller owns the one reference of the result and must release it. EXPECT is used because
// ASSERT cannot return from a function with a result.
IMoniker* ClassMoniker(const CLSID& id) {
  IMoniker* moniker = nullptr;
  EXPECT_EQ(CreateClassMoniker(id, &moniker), S_OK);
  return moniker;
}

// May be called repeatedly on one machine: creating a key that exists already must succeed too.
void List(sim::SimulatedMachine& machine, const std::wstring& valueName) {
  bool created = false;
  ASSERT_EQ(machine.MachineHive().CreateKey(kClasses, &created), ERROR_SUCCESS);
  ASSERT_EQ(machine.MachineHive().SetValue(kClasses, valueName, REG_SZ, nullptr, 0), ERROR_SUCCESS);
}

// The letter also goes into the serial number, so that disks on one machine differ: L'G' gives
// "SNG". A letter of 0 adds the disk without a drive letter.
void PutInDisk(sim::SimulatedMachine& machine, wchar_t letter) {
  auto target = std::make_shared<sim::PlainDisk>("Stickco", "Pocket 1G", 64ull << 20);
  sim::DiskIdentity id;
  id.vendor = "Stickco";
  id.product = "Pocket 1G";
  id.serial = std::string("SN") + static_cast<char>(letter);
  machine.AddDisk(std::make_shared<sim::SimDisk>(id, target), letter);
}

// Equality goes by class id, not by address: a and b are two objects, each with a count of its own
// that ends at 0.
TEST(ClassMoniker, EqualForTheSameClassOnly) {
  IMoniker* a = ClassMoniker(kFirst);
  IMoniker* b = ClassMoniker(kFirst);
  IMoniker* c = ClassMoniker(kSecond);
  EXPECT_EQ(a->IsEqual(b), S_OK);
  EXPECT_EQ(a->IsEqual(c), S_FALSE);
  EXPECT_EQ(a->IsEqual(nullptr), S_FALSE);
  void* out = nullptr;
  EXPECT_EQ(a->QueryInterface(IID_IMoniker, &out), S_OK);
  EXPECT_EQ(out, a);
  EXPECT_EQ(a->Release(), 1u);
  // The pointer still holds a from the query before, so finding it null afterwards shows that a
  // failed query clears it.
  EXPECT_EQ(a->QueryInterface(IID_IRunningObjectTable, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CreateClassMoniker(kFirst, nullptr), E_INVALIDARG);
  for (IMoniker* m : {a, b, c}) EXPECT_EQ(m->Release(), 0u);
}

TEST(RunningObjectTable, RegistersKeepsAliveFindsAndRevokes) {
  sim::SimulatedMachine machine;
  ScopedMachine installed(machine);
  IRunningObjectTable* table = nullptr;
  ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
  EXPECT_EQ(table, &machine.ObjectTable());
  // The reserved argument must be 0. The refused call also overwrites the pointer with null, so
  // the table has to be fetched again; that makes two successful fetches and two references to
  // give back at the end.
  EXPECT_EQ(GetRunningObjectTable(1, &table), E_INVALIDARG);
  EXPECT_EQ(table, nullptr);
  ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);

  // Declared after the machine and so destroyed before it. The registration must be revoked within
  // the test, or the machine's table would release an object that is gone.
  TestCanceller object(S_FALSE, true);
  IMoniker* name = ClassMoniker(kFirst);
  IMoniker* same = ClassMoniker(kFirst);
  IMoniker* other = ClassMoniker(kSecond);
  DWORD cookie = 0;
  ASSERT_EQ(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &object, name, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(object.references.load(), 2u);  // the table's reference
  // This moniker is another object than the registered one but has the same class id, so the table
  // has to compare with IsEqual rather than by address.
  EXPECT_EQ(table->IsRunning(same), S_OK);
  EXPECT_EQ(table->IsRunning(other), S_FALSE);
  IUnknown* found = nullptr;
  ASSERT_EQ(table->GetObject(same, &found), S_OK);
  EXPECT_EQ(found, static_cast<IUnknown*>(&object));
  // GetObject hands out a reference of its own. Without this release the count could not come back
  // to 1 after the last Revoke.
  found->Release();
  EXPECT_EQ(table->GetObject(other, &found), MK_E_UNAVAILABLE);
  EXPECT_EQ(found, nullptr);

  DWORD again = 0;
  // An equal name does not stop a second registration. The call returns a success code other than
  // S_OK and gives a new cookie, which needs its own Revoke; a cookie that has been revoked is
  // refused the second time.
  EXPECT_EQ(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE | ROTFLAGS_ALLOWANYCLIENT, &object, same, &again),
            MK_S_MONIKERALREADYREGISTERED);
  EXPECT_NE(again, cookie);
  EXPECT_EQ(table->Revoke(again), S_OK);
  EXPECT_EQ(table->Revoke(again), E_INVALIDARG);

  EXPECT_EQ(table->Revoke(cookie), S_OK);
  EXPECT_EQ(object.references.load(), 1u);
  EXPECT_EQ(table->IsRunning(same), S_FALSE);
  EXPECT_EQ(machine.ObjectTable().Registrations(), 0u);
  // One release for each of the two successful GetRunningObjectTable calls; the refused one in
  // between gave no reference.
  table->Release();
  table->Release();
  for (IMoniker* m : {name, same, other}) EXPECT_EQ(m->Release(), 0u);  // the table let go of its own
}

TEST(RunningObjectTable, RefusesWhatItCannotHoldWithCookieZero) {
  sim::SimulatedMachine machine;
  RunningObjectTable& table = machine.ObjectTable();
  TestCanceller object(S_FALSE, true);
  IMoniker* name = ClassMoniker(kFirst);
  struct Case {
    const char* what;
    DWORD flags;
    IUnknown* object;
    IMoniker* name;
  };
  const Case cases[] = {
      {"a weak registration", 0, &object, name},
      {"an unknown flag", ROTFLAGS_REGISTRATIONKEEPSALIVE | 0x4, &object, name},
      {"no object", ROTFLAGS_REGISTRATIONKEEPSALIVE, nullptr, name},
      {"no name", ROTFLAGS_REGISTRATIONKEEPSALIVE, &object, nullptr},
  };
  for (const Case& c : cases) {
    // Preset to a value other than zero, so that a zero afterwards must have been written by the
    // refused call.
    DWORD cookie = 0x77;
    EXPECT_EQ(table.Register(c.flags, c.object, c.name, &cookie), E_INVALIDARG) << c.what;
    EXPECT_EQ(cookie, 0u) << c.what;
  }
  // Without a place for the cookie the caller could not revoke the registration later, so the call
  // is refused.
  EXPECT_EQ(table.Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &object, name, nullptr), E_INVALIDARG);
  // Makes valid registrations fail with the given code until S_OK is set again.
  table.RefuseRegistrations(E_OUTOFMEMORY);
  DWORD cookie = 0x77;
  EXPECT_EQ(table.Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &object, name, &cookie), E_OUTOFMEMORY);
  EXPECT_EQ(cookie, 0u);
  // None of the refused calls kept a reference to the object; the moniker's final count of 0 shows
  // the same for the name.
  EXPECT_EQ(object.references.load(), 1u);
  table.RefuseRegistrations(S_OK);
  EXPECT_EQ(table.Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &object, name, &cookie), S_OK);
  EXPECT_EQ(table.Revoke(cookie), S_OK);
  EXPECT_EQ(name->Release(), 0u);
}

// The object and its name are declared outside the block because they must outlive the machine,
// whose table releases both when it is destroyed.
TEST(RunningObjectTable, EachMachineHasItsOwn) {
  TestCanceller object(S_FALSE, true);
  IMoniker* name = ClassMoniker(kFirst);
  {
    sim::SimulatedMachine machine;
    DWORD cookie = 0;
    ASSERT_EQ(machine.ObjectTable().Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &object, name, &cookie), S_OK);
    EXPECT_EQ(HostMachine::Instance().ObjectTable().IsRunning(name), S_FALSE);
    EXPECT_EQ(object.references.load(), 2u);
  }
  EXPECT_EQ(object.references.load(), 1u);  // the machine's end ended the registration
  EXPECT_EQ(name->Release(), 0u);
}

// The apartment belongs to a thread, so each case runs on a fresh one and leaves the test's own
// thread as it was. In the second case S_OK after the refused call shows that the refusal did not
// enter the apartment; otherwise the answer would be S_FALSE.
TEST(OleInitialize, EntersTheApartmentOncePerThread) {
  std::thread([] {
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
  }).join();
  std::thread([] {
    int reserved = 0;
    EXPECT_EQ(OleInitialize(&reserved), E_INVALIDARG);
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
  }).join();
}

TEST(VersionQuery, TheNarrowRecordsAndWhereTheExtendedOneIsRefused) {
  sim::SimulatedMachine machine;
  ScopedMachine installed(machine);
  OSVERSIONINFOEXA info{};
  // The narrow record has 148 bytes: five DWORDs (20) and 128 characters. The extended one adds 8
  // and has 156. Sizes just beside these are refused, and so are 276 and 284, which belong to the
  // records with two-byte characters (20 + 256, and 8 more).
  for (const DWORD size : {0u, 147u, 152u, 276u, 284u}) {
    info.dwOSVersionInfoSize = size;
    EXPECT_FALSE(GetVersionExA(&info)) << size;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(GetVersionExA(nullptr));
  info.dwOSVersionInfoSize = 156;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 2600u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_STREQ(info.szCSDVersion, "Service Pack 3");
  EXPECT_EQ(info.wServicePackMajor, 3);
  machine.SetBuildNumber(2195);
  // The size field chooses the record that is filled, so it is set anew before the shorter one is
  // asked for.
  info.dwOSVersionInfoSize = 148;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwBuildNumber, 2195u);

  struct Case {
    DWORD major, minor;
    bool extended;
  };
  // Under major version 4 the 156-byte record is refused, while the 148-byte one is answered for
  // every version listed here.
  const Case cases[] = {{4, 0, false}, {4, 10, false}, {4, 90, false}, {5, 0, true}, {6, 1, true}};
  for (const Case& c : cases) {
    machine.SetVersion(c.major, c.minor);
    info.dwOSVersionInfoSize = 156;
    EXPECT_EQ(GetVersionExA(&info) != FALSE, c.extended) << c.major << "." << c.minor;
    info.dwOSVersionInfoSize = 148;
    ASSERT_TRUE(GetVersionExA(&info)) << c.major << "." << c.minor;
    EXPECT_EQ(info.dwMajorVersion, c.major);
    EXPECT_EQ(info.dwMinorVersion, c.minor);
  }
}

TEST(SimulatedShell, ReadsClassIdsAsTheKeyListsThem) {
  struct Case {
    const wchar_t* text;
    bool valid;
  };
  // A valid id has 36 characters, or 38 with both braces. The refused ones have 35 and 37
  // characters, a plus in place of a dash, a letter that is no hex digit, a brace that is not
  // closed, and no text at all.
  const Case cases[] = {
      {L"9f1661c7-6407-4375-8c28-8fd2c21e3ebc", true},
      {L"9F1661C7-6407-4375-8C28-8FD2C21E3EBC", true},
      {L"{9f1661c7-6407-4375-8c28-8fd2c21e3ebc}", true},
      {L"9f1661c7-6407-4375-8c28-8fd2c21e3eb", false},
      {L"9f1661c7-6407-4375-8c28-8fd2c21e3ebcc", false},
      {L"9f1661c7+6407-4375-8c28-8fd2c21e3ebc", false},
      {L"9f1661c7-6407-4375-8c28-8fd2c21e3ebg", false},
      {L"{9f1661c7-6407-4375-8c28-8fd2c21e3ebc", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    GUID id{};
    EXPECT_EQ(sim::SimulatedShell::ParseClassId(c.text, &id), c.valid) << c.text;
    if (c.valid) {
      EXPECT_TRUE(id == kFirst);
    }
  }
}

TEST(SimulatedShell, AsksListedRegisteredCancellersBeforeAutoplay) {
  sim::SimulatedMachine machine;
  ScopedMachine installed(machine);
  RunningObjectTable& table = machine.ObjectTable();
  TestCanceller allows(S_OK, true);
  TestCanceller refuses(S_FALSE, true);
  TestCanceller mute(S_FALSE, false);  // registered, but no canceller

  // Registered, but not listed: never asked.
  IMoniker* first = ClassMoniker(kFirst);
  DWORD refusing = 0;
  ASSERT_EQ(table.Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &refuses, first, &refusing), S_OK);
  PutInDisk(machine, L'G');
  auto decisions = machine.Shell().Decisions();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_TRUE(decisions[0].started);
  EXPECT_EQ(refuses.questions, 0);

  // Listed: asked with the volume, and AutoPlay is cancelled.
  List(machine, L"not a class id");
  List(machine, L"9f1661c7-6407-4375-8c28-8fd2c21e3ebc");
  // Decisions add up, so they are cleared before each new disk; the single entry expected next
  // then belongs to that disk.
  machine.Shell().ClearDecisions();
  PutInDisk(machine, L'H');
  decisions = machine.Shell().Decisions();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_FALSE(decisions[0].started);
  EXPECT_EQ(decisions[0].path, L"H:\\");
  EXPECT_EQ(refuses.questions, 1);
  EXPECT_EQ(refuses.lastPath, L"H:\\");
  EXPECT_EQ(refuses.lastContent, ARCONTENT_UNKNOWNCONTENT);
  EXPECT_EQ(refuses.references.load(), 2u);  // the shell let go of what it asked

  // One that allows, and one that is no canceller: AutoPlay starts.
  table.Revoke(refusing);
  DWORD allowing = 0, muted = 0;
  IMoniker* second = ClassMoniker(kSecond);
  ASSERT_EQ(table.Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &allows, first, &allowing), S_OK);
  ASSERT_EQ(table.Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &mute, second, &muted), S_OK);
  List(machine, L"{00112233-4455-6677-8899-aabbccddeeff}");
  machine.Shell().ClearDecisions();
  PutInDisk(machine, L'I');
  decisions = machine.Shell().Decisions();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_TRUE(decisions[0].started);
  // Two listed classes are registered by now, but the mute one fails the interface query and does
  // not count as asked. Its reference count of 2 shows that the failed query leaked nothing.
  EXPECT_EQ(decisions[0].cancellersAsked, 1);
  EXPECT_EQ(allows.questions, 1);
  EXPECT_EQ(mute.questions, 0);
  EXPECT_EQ(mute.references.load(), 2u);

  // A disk without a drive letter is no volume of the shell's.
  machine.Shell().ClearDecisions();
  PutInDisk(machine, 0);
  EXPECT_TRUE(machine.Shell().Decisions().empty());
  // Both objects are destroyed before the machine, so the table has to let go of them here.
  table.Revoke(allowing);
  table.Revoke(muted);
  first->Release();
  second->Release();
}

TEST(RegistryHive, ListsTheNamesOfAKeysValues) {
  MemoryHive hive;
  // A key that does not exist and a key without values both give an empty list; the caller cannot
  // tell them apart by this call.
  EXPECT_TRUE(hive.ValueNames(L"A\\B").empty());
  bool created = false;
  ASSERT_EQ(hive.CreateKey(L"A\\B", &created), ERROR_SUCCESS);
  EXPECT_TRUE(hive.ValueNames(L"a/b").empty());
  const BYTE one[] = {1};
  hive.SetValue(L"A\\B", L"Second", REG_BINARY, one, 1);
  hive.SetValue(L"A\\B", L"first", REG_SZ, nullptr, 0);
  const auto names = hive.ValueNames(L"a\\B");
  ASSERT_EQ(names.size(), 2u);
  // The order is neither that of writing nor that of character codes, which would both put
  // "Second" first (S is 0x53, f is 0x66). The names are sorted without regard to case.
  EXPECT_EQ(names[0], L"first");
  EXPECT_EQ(names[1], L"Second");
}

}  // namespace
