// The device trace: its lines read back as they were written, its file
// opened only where that is safe and its write failures kept, and the
// replay that answers from it and names the first request that departs.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/exchange_trace.h"
#include "platform/linux/replay_exchange.h"
#include "support/temp_dir.h"

namespace {

using namespace plat::linux_devices;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A device that answers every request with good status, its data-in bytes
// counting up from seed, and keeps what it was sent.
class CountingExchange : public Exchange {
 public:
  SgResult Run(const SgRequest& request, std::uint8_t* sense, std::size_t senseRoom) override {
    SgResult result;
    if (request.dataIn) {
      for (std::uint32_t i = 0; i < request.dataLength; ++i) request.data[i] = static_cast<std::uint8_t>(seed + i);
      result.residual = static_cast<std::int32_t>(shortBy);
    }
    if (checkCondition && senseRoom >= 18) {
      result.status = 0x02;
      result.driverStatus = 0x08;
      const std::uint8_t fixed[18] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0};
      std::copy(fixed, fixed + 18, sense);
      result.senseWritten = 18;
    }
    return result;
  }
  std::uint8_t seed = 0;
  std::uint32_t shortBy = 0;
  bool checkCondition = false;
};

SgRequest Request(std::vector<std::uint8_t>& cdb, bool in, std::vector<std::uint8_t>& data) {
  SgRequest r;
  r.cdb = cdb.data();
  r.cdbLength = static_cast<std::uint32_t>(cdb.size());
  r.dataIn = in;
  r.data = data.empty() ? nullptr : data.data();
  r.dataLength = static_cast<std::uint32_t>(data.size());
  r.timeoutMs = 60000;
  return r;
}

// Records requests through a CountingExchange into a trace file, returns
// the trace's text.
struct Recorded {
  TempDir dir;
  std::string path = dir.File("run.trace");
  std::shared_ptr<TraceWriter> writer;
  std::shared_ptr<CountingExchange> device = std::make_shared<CountingExchange>();
  std::unique_ptr<RecordingExchange> recording;
  Recorded() {
    std::string error;
    writer = TraceWriter::Open(path, &error);
    EXPECT_TRUE(writer) << error;
    recording = std::make_unique<RecordingExchange>(device, writer, "sg1");
  }
  SgResult Send(std::vector<std::uint8_t> cdb, bool in, std::vector<std::uint8_t>& data) {
    std::uint8_t sense[64] = {};
    return recording->Run(Request(cdb, in, data), sense, sizeof sense);
  }
  std::vector<TraceEvent> Events() {
    EXPECT_EQ(writer->Close(), "");
    std::vector<TraceEvent> events;
    std::string error;
    EXPECT_TRUE(ParseTrace(ReadAll(path), &events, &error)) << error;
    return events;
  }
};

TEST(DeviceTrace, EveryFieldOfAnExchangeReadsBackAsItWasRecorded) {
  Recorded r;
  plat::linux_devices::SysfsDisk disk;
  disk.genericName = "sg1";
  disk.name = "sda";
  disk.sizeBytes = 67108864;
  disk.vendor = "Orvex";
  disk.model = "Kivo tumbra";
  disk.revision = "1.00";
  disk.usbVendorId = "4b56";
  disk.usbProductId = "0101";
  disk.usbSerial = "KT 100%";
  r.writer->Disk(disk);
  std::vector<std::uint8_t> inquiry(36);
  r.Send({0x12, 0, 0, 0, 36, 0}, true, inquiry);
  r.device->shortBy = 100;
  std::vector<std::uint8_t> sector(512 * 4);  // long: hashed, 100 bytes short
  r.Send({0x28, 0, 0, 0, 0, 0, 0, 0, 4, 0}, true, sector);
  r.device->shortBy = 0;
  r.device->checkCondition = true;
  std::vector<std::uint8_t> none;
  r.Send({0x00, 0, 0, 0, 0, 0}, false, none);
  r.device->checkCondition = false;
  std::vector<std::uint8_t> out(8, 0xAB);
  r.Send({0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0}, false, out);
  r.writer->Gone("sda");
  r.writer->Remove("sdb");

  const std::vector<TraceEvent> events = r.Events();
  ASSERT_EQ(events.size(), 7u);
  ASSERT_EQ(events[0].kind, TraceEvent::kDisk);
  EXPECT_EQ(events[0].disk.name, "sda");
  EXPECT_EQ(events[0].disk.model, "Kivo tumbra");
  EXPECT_EQ(events[0].disk.usbSerial, "KT 100%");
  EXPECT_EQ(events[0].disk.usbVendorId + ":" + events[0].disk.usbProductId, "4b56:0101");
  EXPECT_EQ(events[0].disk.sizeBytes, 67108864u);
  const TraceExchange& in = events[1].exchange;
  EXPECT_EQ(in.number, 1u);
  EXPECT_EQ(in.node, "sg1");
  EXPECT_EQ(in.cdb, (std::vector<std::uint8_t>{0x12, 0, 0, 0, 36, 0}));
  EXPECT_EQ(in.direction, 'i');
  EXPECT_EQ(in.length, 36u);
  EXPECT_EQ(in.timeoutMs, 60000u);
  EXPECT_FALSE(in.data.hashed);
  EXPECT_EQ(in.data.bytes, inquiry);
  const TraceExchange& hashed = events[2].exchange;
  EXPECT_TRUE(hashed.data.hashed);
  EXPECT_EQ(hashed.result.residual, 100);
  EXPECT_EQ(hashed.data.sha256, Sha256Hex(sector.data(), sector.size() - 100));
  const TraceExchange& check = events[3].exchange;
  EXPECT_EQ(check.direction, '-');
  EXPECT_EQ(check.result.status, 0x02);
  EXPECT_EQ(check.result.driverStatus, 0x08);
  ASSERT_EQ(check.sense.size(), 18u);
  EXPECT_EQ(check.sense[12], 0x28);
  const TraceExchange& written = events[4].exchange;
  EXPECT_EQ(written.direction, 'o');
  EXPECT_EQ(written.data.bytes, out);
  EXPECT_EQ(events[5].kind, TraceEvent::kGone);
  EXPECT_EQ(events[5].gone, "sda");
  EXPECT_EQ(events[6].kind, TraceEvent::kRemove);  // asked by the program
  EXPECT_EQ(events[6].gone, "sdb");
}

TEST(DeviceTrace, LongDataIsKeptAsTheSha256ThatOutsideToolsCompute) {
  // sha256sum of "abc"; and the boundary between kept and hashed.
  const std::string abc = "abc";
  EXPECT_EQ(Sha256Hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::vector<std::uint8_t> atLimit(kInlineBytes, 1), beyond(kInlineBytes + 1, 1);
  EXPECT_FALSE(TraceDataOf(atLimit.data(), atLimit.size()).hashed);
  EXPECT_TRUE(TraceDataOf(beyond.data(), beyond.size()).hashed);
}

TEST(DeviceTrace, TextsThatAreNoTraceAreNamedByTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "empty"},
      {"something else\n", "line 1: not a device trace"},
      {"kivo-device-trace 1\nx 1 +0 sg1 in=4\n", "line 2: an exchange line has a command block"},
      {"kivo-device-trace 1\n# a note\nx 1 +0 sg1 cdb=1\n", "line 3: the value of cdb cannot be read"},
      {"kivo-device-trace 1\nx one +0 sg1 cdb=00\n", "line 2: an exchange line begins with"},
      {"kivo-device-trace 1\nx 1 +0 sg1 cdb=00 data=sha256:12\n", "line 2: the value of data cannot be read"},
      {"kivo-device-trace 1\nx 1 +0 sg1 cdb=00 status=1ff\n", "line 2: the value of status cannot be read"},
      {"kivo-device-trace 1\nwhat\n", "line 2: unknown kind of line"},
      {"kivo-device-trace 1\ndisk sg1\n", "line 2: a disk line names"},
  };
  for (const Case& c : cases) {
    std::vector<TraceEvent> events;
    std::string error;
    EXPECT_FALSE(ParseTrace(c.text, &events, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave: " << error;
  }
}

TEST(DeviceTrace, OnlyANewOrRegularFileIsOpenedForTheTrace) {
  TempDir dir;
  const std::string regular = dir.File("old.trace");
  std::ofstream(regular) << "what was there before\n";
  std::string error;
  ASSERT_TRUE(TraceWriter::Open(regular, &error)) << error;
  EXPECT_EQ(ReadAll(regular), "kivo-device-trace 1\n");  // emptied, then begun

  const std::string link = dir.File("link.trace");
  const std::string fifo = dir.File("fifo.trace");
  const std::string folder = dir.File("folder.trace");
  const std::string target = dir.File("target");
  std::ofstream(target) << "keep me\n";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  struct Case {
    std::string path;
    std::string says;
  };
  const Case refused[] = {{link, " is a symbolic link"},
                          {fifo, " is not a regular file"},
                          {folder, " is not a regular file"},
                          {"/dev/null", " is not a regular file"},
                          {dir.File("no/such/folder.trace"), ": No such file or directory"}};
  for (const Case& c : refused) {
    error.clear();
    EXPECT_FALSE(TraceWriter::Open(c.path, &error)) << c.path;
    EXPECT_EQ(error, c.path + c.says);
  }
  EXPECT_EQ(ReadAll(target), "keep me\n");  // what the link pointed to is untouched
}

TEST(DeviceTrace, AWriteThatFailsIsKeptAndEndsTheTrace) {
  TempDir dir;
  const std::string path = dir.File("full.trace");
  std::string error;
  std::shared_ptr<TraceWriter> writer = TraceWriter::Open(path, &error);
  ASSERT_TRUE(writer) << error;
  auto device = std::make_shared<CountingExchange>();
  RecordingExchange recording(device, writer, "sg1");
  // A file that may not grow past 4 KiB, as a full disk lets it grow no more.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::vector<std::uint8_t> cdb = {0x12, 0, 0, 0, 255, 0};
  std::vector<std::uint8_t> data(255);
  std::uint8_t sense[64] = {};
  for (int i = 0; i < 40; ++i) {
    // The device's answer still comes back whole.
    EXPECT_EQ(recording.Run(Request(cdb, true, data), sense, sizeof sense).status, 0);
  }
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  const std::string problem = writer->Problem();
  EXPECT_NE(problem.find("writing " + path + " failed after"), std::string::npos) << problem;
  EXPECT_NE(problem.find("File too large"), std::string::npos) << problem;
  EXPECT_EQ(writer->Close(), problem);
  EXPECT_LE(fs::file_size(path), 4096u);
}

// A trace that cannot even write its first line (a full disk) is refused,
// and leaves no empty file of its own behind; a file that was there before
// stays.
TEST(DeviceTrace, ATraceThatCannotBeginLeavesNoFileOfItsOwn) {
  TempDir dir;
  const std::string fresh = dir.File("fresh.trace");
  const std::string kept = dir.File("kept.trace");
  { std::ofstream(kept) << "an older trace\n"; }
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = before;
  none.rlim_cur = 0;  // no file may grow at all
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  std::string freshError, keptError;
  const bool freshOpened = TraceWriter::Open(fresh, &freshError) != nullptr;
  const bool keptOpened = TraceWriter::Open(kept, &keptError) != nullptr;
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(freshOpened);
  EXPECT_NE(freshError.find("File too large"), std::string::npos) << freshError;
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(keptOpened);
  EXPECT_TRUE(fs::exists(kept));
}

// A replay of the trace that Recorded makes: an INQUIRY, a long write and
// the read-back of what it wrote.
struct ReplayCase {
  std::vector<TraceEvent> events;
  std::vector<std::uint8_t> written = std::vector<std::uint8_t>(1024);
  ReplayCase() {
    Recorded r;
    std::vector<std::uint8_t> inquiry(36);
    r.Send({0x12, 0, 0, 0, 36, 0}, true, inquiry);
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 7);
    r.Send({0x2A, 0, 0, 0, 0, 8, 0, 0, 2, 0}, false, written);
    r.device->seed = 0;  // the recorded read-back: what the player held
    std::vector<std::uint8_t> back(1024);
    // The device answers counting bytes; record it as if it had sent back
    // what was written (as the player does).
    struct Echo : Exchange {
      std::vector<std::uint8_t> bytes;
      SgResult Run(const SgRequest& request, std::uint8_t*, std::size_t) override {
        std::copy(bytes.begin(), bytes.end(), request.data);
        return {};
      }
    };
    auto echo = std::make_shared<Echo>();
    echo->bytes = written;
    RecordingExchange echoing(echo, r.writer, "sg1");
    std::vector<std::uint8_t> cdb = {0x28, 0, 0, 0, 0, 8, 0, 0, 2, 0};
    std::uint8_t sense[64] = {};
    echoing.Run(Request(cdb, true, back), sense, sizeof sense);
    events = r.Events();
  }
};

TEST(ReplayExchange, TheRecordedStreamIsAnsweredAsThePlayerAnsweredIt) {
  ReplayCase c;
  auto trace = std::make_shared<ReplayTrace>(c.events);
  ReplayExchange replay(trace, "sg1");
  std::uint8_t sense[64] = {};
  std::vector<std::uint8_t> cdb = {0x12, 0, 0, 0, 36, 0};
  std::vector<std::uint8_t> inquiry(36, 0xEE);
  EXPECT_EQ(replay.Run(Request(cdb, true, inquiry), sense, sizeof sense).hostStatus, 0);
  for (std::size_t i = 0; i < inquiry.size(); ++i) ASSERT_EQ(inquiry[i], static_cast<std::uint8_t>(i));
  cdb = {0x2A, 0, 0, 0, 0, 8, 0, 0, 2, 0};
  EXPECT_EQ(replay.Run(Request(cdb, false, c.written), sense, sizeof sense).hostStatus, 0);
  // The read-back is in the trace only by its hash: the replay gives back
  // the bytes that were written.
  cdb = {0x28, 0, 0, 0, 0, 8, 0, 0, 2, 0};
  std::vector<std::uint8_t> back(1024, 0);
  EXPECT_EQ(replay.Run(Request(cdb, true, back), sense, sizeof sense).hostStatus, 0);
  EXPECT_EQ(back, c.written);
  EXPECT_EQ(trace->Departure(), "");
  EXPECT_EQ(trace->Answered(), 3u);
  EXPECT_EQ(trace->ExchangeCount(), 3u);
}

TEST(ReplayExchange, TheFirstDepartureIsRefusedAndNamedWithWhatWasExpected) {
  struct Case {
    const char* what;
    std::string node;
    std::vector<std::uint8_t> cdb;
    bool in;
    std::uint32_t length;
    std::uint32_t timeoutMs;
    std::uint8_t fill;  // data-out bytes of the second exchange
    int at;             // the exchange that departs
    std::string departure;
  };
  const std::vector<std::uint8_t> inquiry = {0x12, 0, 0, 0, 36, 0};
  const std::vector<std::uint8_t> write = {0x2A, 0, 0, 0, 0, 8, 0, 0, 2, 0};
  const Case cases[] = {
      {"another node", "sg2", inquiry, true, 36, 60000, 0, 1, "exchange 1: node: expected sg1, got sg2"},
      {"another command", "sg1", {0x12, 0, 0, 0, 96, 0}, true, 36, 60000, 0, 1,
       "exchange 1: command block: expected 12 00 00 00 24 00, got 12 00 00 00 60 00"},
      {"another length", "sg1", inquiry, true, 96, 60000, 0, 1,
       "exchange 1: direction: expected data-in of 36 bytes, got data-in of 96 bytes"},
      {"another direction", "sg1", inquiry, false, 36, 60000, 0, 1,
       "exchange 1: direction: expected data-in of 36 bytes, got data-out of 36 bytes"},
      {"another timeout", "sg1", inquiry, true, 36, 2000, 0, 1, "exchange 1: timeout: expected 60000 ms, got 2000 ms"},
      {"other data", "sg1", inquiry, true, 36, 60000, 0x55, 2, "exchange 2: data-out: expected sha256 "},
  };
  for (const Case& c : cases) {
    ReplayCase recorded;
    auto trace = std::make_shared<ReplayTrace>(recorded.events);
    std::uint8_t sense[64] = {};
    std::vector<std::uint8_t> cdb = c.cdb;
    std::vector<std::uint8_t> data(c.length);
    SgRequest first = Request(cdb, c.in, data);
    first.timeoutMs = c.timeoutMs;
    SgResult result = ReplayExchange(trace, c.node).Run(first, sense, sizeof sense);
    if (c.at == 2) {
      EXPECT_EQ(result.hostStatus, 0) << c.what;
      std::vector<std::uint8_t> writeCdb = write;
      std::vector<std::uint8_t> other(1024, c.fill);
      result = ReplayExchange(trace, "sg1").Run(Request(writeCdb, false, other), sense, sizeof sense);
    }
    EXPECT_NE(result.hostStatus, 0) << c.what;  // refused as a failed transfer
    EXPECT_EQ(trace->Departure().rfind(c.departure, 0), 0u) << c.what << ": " << trace->Departure();
    // Everything after the departure is refused too, and the first one stays named.
    const std::string named = trace->Departure();
    std::vector<std::uint8_t> again = inquiry;
    std::vector<std::uint8_t> room(36);
    EXPECT_NE(ReplayExchange(trace, "sg1").Run(Request(again, true, room), sense, sizeof sense).hostStatus, 0);
    EXPECT_EQ(trace->Departure(), named);
  }
}

TEST(ReplayExchange, ARequestBeyondTheTraceIsADeparture) {
  ReplayCase c;
  c.events.resize(1);  // the INQUIRY only
  auto trace = std::make_shared<ReplayTrace>(c.events);
  std::uint8_t sense[64] = {};
  std::vector<std::uint8_t> cdb = {0x12, 0, 0, 0, 36, 0};
  std::vector<std::uint8_t> data(36);
  ReplayExchange replay(trace, "sg1");
  EXPECT_EQ(replay.Run(Request(cdb, true, data), sense, sizeof sense).hostStatus, 0);
  cdb = {0x00, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> none;
  EXPECT_NE(replay.Run(Request(cdb, false, none), sense, sizeof sense).hostStatus, 0);
  EXPECT_EQ(trace->Departure(),
            "exchange 2: beyond the end of the trace: expected no more exchanges (1), got command block 00 00 00 00 "
            "00 00 on sg1");
}

}  // namespace
