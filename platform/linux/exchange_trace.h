// A trace of a run's exchanges with the machine's disks, as text, one line
// per event (its format is described in docs/ARCHITECTURE.md):
//
//   kivo-device-trace 1
//   disk sg1 sda size=67108864 block=512 usb=4b56:0101 serial=KT... vendor=Orvex model=Kivo%20tumbra rev=1.00
//   x 1 +0 sg1 cdb=12000000240000 in=36 timeout=60000 errno=0/0 status=00 host=0000 driver=0000 resid=0 sense=- data=4f72...
//   remove sdb
//   gone sdb
//
// Data up to kInlineBytes long is written as hex; longer data as
// "sha256:<hex>" of its bytes (the length is the direction's field, less the
// residual for data-in). TraceWriter writes such a trace to a file, and
// RecordingExchange passes each exchange of one node on to another Exchange
// and then writes it. ParseTrace reads one back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/exchange.h"
#include "platform/linux/sysfs_disks.h"

namespace plat::linux_devices {

inline constexpr std::size_t kInlineBytes = 512;

// Data as a trace holds it: its bytes, or only their hash.
struct TraceData {
  bool hashed = false;
  std::vector<std::uint8_t> bytes;  // when not hashed
  std::string sha256;               // lower-case hex, when hashed
};

struct TraceExchange {
  std::uint64_t number = 0;  // from 1
  std::uint64_t ms = 0;      // since the trace began
  std::string node;          // the generic node's name ("sg1")
  std::vector<std::uint8_t> cdb;
  char direction = '-';      // 'i' data-in, 'o' data-out, '-' none
  std::uint32_t length = 0;  // the data phase asked for
  std::uint32_t timeoutMs = 0;
  SgResult result;
  std::vector<std::uint8_t> sense;
  TraceData data;  // data-out as sent; data-in as delivered
};

// The disk a node belongs to, as sysfs showed it when it appeared.
struct TraceDisk {
  std::string generic;  // "sg1"
  std::string name;     // "sda"
  std::uint64_t sizeBytes = 0;
  std::uint32_t blockBytes = 512;
  std::string usbVendorId, usbProductId, usbSerial;
  std::string vendor, model, revision;
};

struct TraceEvent {
  // kRemove: the program asks for the disk's removal (its gone follows).
  enum Kind { kDisk, kGone, kRemove, kExchange } kind = kExchange;
  TraceDisk disk;           // kDisk
  std::string gone;         // kGone, kRemove: the disk's name
  TraceExchange exchange;   // kExchange
};

// Bytes as lower-case hex digits, two a byte, as the trace writes them.
std::string Hex(const std::uint8_t* bytes, std::size_t size);

std::string Sha256Hex(const std::uint8_t* bytes, std::size_t size);
TraceData TraceDataOf(const std::uint8_t* bytes, std::size_t size);

std::string FormatTraceDisk(const TraceDisk& disk);
std::string FormatTraceExchange(const TraceExchange& exchange);

// The events of a trace's text; false with the line and what is wrong with
// it in *error.
bool ParseTrace(const std::string& text, std::vector<TraceEvent>* events, std::string* error);

class TraceWriter {
 public:
  // Opens path for writing, refusing (false, the reason in *error) anything
  // that exists and is not a regular file (a link among them), and writes
  // the trace's first line.
  static std::unique_ptr<TraceWriter> Open(const std::string& path, std::string* error);
  ~TraceWriter();

  void Disk(const SysfsDisk& disk);
  // The disk is no longer there.
  void Gone(const std::string& name);
  // The program takes the disk off the bus now.
  void Remove(const std::string& name);
  // Numbers and writes one exchange begun at started.
  void Write(TraceExchange exchange, std::chrono::steady_clock::time_point started);
  // Ends the file. Empty when every line was written, else what failed;
  // after a failure nothing more is written.
  std::string Close();
  std::string Problem();
  const std::string& Path() const { return path_; }

 private:
  TraceWriter(std::string path, int fd);
  void Line(const std::string& line);  // under mutex_

  std::string path_;
  int fd_;
  std::mutex mutex_;
  std::uint64_t count_ = 0;
  std::chrono::steady_clock::time_point begun_;
  std::string problem_;
};

class RecordingExchange : public Exchange {
 public:
  RecordingExchange(std::shared_ptr<Exchange> inner, std::shared_ptr<TraceWriter> writer, std::string node)
      : inner_(std::move(inner)), writer_(std::move(writer)), node_(std::move(node)) {}
  SgResult Run(const SgRequest& request, std::uint8_t* sense, std::size_t senseRoom) override;

 private:
  std::shared_ptr<Exchange> inner_;
  std::shared_ptr<TraceWriter> writer_;
  std::string node_;
};

// The process's trace, when one was started (device_trace.h); else null.
std::shared_ptr<TraceWriter> ProcessTrace();

}  // namespace plat::linux_devices
