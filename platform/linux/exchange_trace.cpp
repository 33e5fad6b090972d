/*
 * Turns disk exchanges into lines of a text trace, and such lines back into events.
 * RecordingExchange::Run passes a request to the inner exchange, builds a TraceExchange from
 * request and answer, and hands it to the shared TraceWriter, which numbers it and writes the line
 * under its mutex. The first failed write is kept as the writer's problem and stops further lines,
 * while the exchanges themselves go on. ParseTrace goes the other way, header first, and stops at
 * the first line it cannot read. The process-wide writer is set and taken under a mutex of its
 * own.
 */
#include "platform/linux/exchange_trace.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/device_trace.h"

namespace plat::linux_devices {

namespace {

// Open writes it as the first line and ParseTrace compares it whole, so changing it makes existing
// traces unreadable.
const char kHeader[] = "kivo-device-trace 1";

// Gives -1 for any other character. Number uses it for decimal digits too and turns away those not
// below its base.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An empty text succeeds with no bytes. After a bad digit the bytes read so far stay in *bytes, so
// they count only when the result is true.
bool FromHex(const std::string& text, std::vector<std::uint8_t>* bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  bytes->reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return true;
}

// Text fields of sysfs (blanks in a model) as one word: bytes outside the
// printable range, and '%', as %XX.
std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // '%' is escaped as well, so that Unescape can take a '%' as the start of two digits. A blank
    // has to go because the parser splits a line into words at white space.
    if (c > 0x20 && c < 0x7F && c != '%') {
      out += static_cast<char>(c);
    } else {
      const std::uint8_t b = c;
      out += '%' + Hex(&b, 1);
    }
  }
  return out;
}

bool Unescape(const std::string& text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    // Both digits must be there: in "a%2" the '%' is at 1, and 1 + 2 reaches the size 3, so the
    // text is refused.
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return true;
}

// Takes digits only, with no sign, blank or prefix, and sets *value only on success. 20 characters
// are what the largest 64-bit value needs in decimal.
bool Number(const std::string& text, std::uint64_t* value, int base = 10) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0 || d >= base) return false;
    const std::uint64_t next = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // A result past 64 bits wraps, and dividing it by the base no longer gives v back.
    // 18446744073709551616 fails here: its last step wraps to 0, and 0 / 10 is not
    // 1844674407370955161.
    if (next / static_cast<std::uint64_t>(base) != v) return false;
    v = next;
  }
  *value = v;
  return true;
}

// The limits are those of a signed 32-bit value, which the caller casts to: -2147483648 passes,
// 2147483648 does not. A lone "-" fails because Number refuses an empty text.
bool SignedNumber(const std::string& text, std::int64_t* value) {
  std::uint64_t v = 0;
  if (!text.empty() && text[0] == '-') {
    if (!Number(text.substr(1), &v) || v > 0x80000000ull) return false;
    *value = -static_cast<std::int64_t>(v);
    return true;
  }
  if (!Number(text, &v) || v > 0x7FFFFFFFull) return false;
  *value = static_cast<std::int64_t>(v);
  return true;
}

// The three forms stay distinct when read back, since hex digits contain neither the "-" of empty
// data nor the colon of the hash prefix.
std::string FormatData(const TraceData& data) {
  if (data.hashed) return "sha256:" + data.sha256;
  if (data.bytes.empty()) return "-";
  return Hex(data.bytes.data(), data.bytes.size());
}

bool ParseData(const std::string& text, TraceData* data) {
  *data = {};
  if (text == "-") return true;
  if (text.rfind("sha256:", 0) == 0) {
    data->hashed = true;
    data->sha256 = text.substr(7);
    std::vector<std::uint8_t> check;
    // The hash is kept as text; decoding it into check only proves that its 64 characters are hex
    // digits.
    return data->sha256.size() == 64 && FromHex(data->sha256, &check);
  }
  return FromHex(text, &data->bytes);
}

// "key=value" words after the fixed ones.
bool Fields(std::istringstream& in, std::vector<std::pair<std::string, std::string>>* fields) {
  std::string word;
  while (in >> word) {
    // Splits at the first '=', so a value may contain more of them. An empty key is refused, an
    // empty value is left for the caller to judge.
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    fields->push_back({word.substr(0, eq), word.substr(eq + 1)});
  }
  return true;
}

// After the two names the fields may come in any order. A missing one leaves the TraceDisk's
// default, such as a block size of 512, and a repeated one overwrites the earlier value.
bool ParseDiskLine(std::istringstream& in, TraceDisk* disk, std::string* why) {
  if (!(in >> disk->generic >> disk->name)) {
    *why = "a disk line names its generic node and its disk";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> fields;
  if (!Fields(in, &fields)) {
    *why = "a field is not key=value";
    return false;
  }
  for (const auto& [key, value] : fields) {
    std::uint64_t n = 0;
    bool ok = true;
    if (key == "size") {
      ok = Number(value, &disk->sizeBytes);
    } else if (key == "block") {
      // An out-of-range number is still stored by the next line, but ok is then false and ends the
      // parse, so the narrowed value goes no further.
      ok = Number(value, &n) && n >= 512 && n <= 65536;
      disk->blockBytes = static_cast<std::uint32_t>(n);
    } else if (key == "usb") {
      const std::size_t colon = value.find(':');
      ok = colon != std::string::npos;
      if (ok) {
        disk->usbVendorId = value.substr(0, colon);
        disk->usbProductId = value.substr(colon + 1);
      }
    } else if (key == "serial") {
      ok = Unescape(value, &disk->usbSerial);
    } else if (key == "vendor") {
      ok = Unescape(value, &disk->vendor);
    } else if (key == "model") {
      ok = Unescape(value, &disk->model);
    } else if (key == "rev") {
      ok = Unescape(value, &disk->revision);
    }  // other keys: of a later writer, left alone
    if (!ok) {
      *why = "the value of " + key + " cannot be read";
      return false;
    }
  }
  return true;
}

// Reads what follows the "x": number, +milliseconds and node in fixed places, then fields in any
// order. "+0" passes, while "+" alone or a time without the plus does not. Unknown keys are passed
// over. Only cdb is required; other missing fields leave the TraceExchange as it was.
bool ParseExchangeLine(std::istringstream& in, TraceExchange* x, std::string* why) {
  std::string number, time;
  if (!(in >> number >> time >> x->node) || time.size() < 2 || time[0] != '+' || !Number(number, &x->number) ||
      !Number(time.substr(1), &x->ms)) {
    *why = "an exchange line begins with its number, +milliseconds and node";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> fields;
  if (!Fields(in, &fields)) {
    *why = "a field is not key=value";
    return false;
  }
  bool haveCdb = false;
  for (const auto& [key, value] : fields) {
    std::uint64_t n = 0;
    bool ok = true;
    if (key == "cdb") {
      ok = FromHex(value, &x->cdb) && !x->cdb.empty() && x->cdb.size() <= 16;
      haveCdb = ok;
    } else if (key == "in" || key == "out") {
      ok = Number(value, &n) && n <= 0xFFFFFFFFull;
      x->direction = key == "in" ? 'i' : 'o';
      x->length = static_cast<std::uint32_t>(n);
    } else if (key == "none") {
      // The value is not looked at. The writer puts "none=0" because Fields refuses a word without
      // '='.
      x->direction = '-';
    } else if (key == "timeout") {
      ok = Number(value, &n) && n <= 0xFFFFFFFFull;
      x->timeoutMs = static_cast<std::uint32_t>(n);
    } else if (key == "errno") {
      const std::size_t slash = value.find('/');
      std::uint64_t open = 0, io = 0;
      // Both halves are needed, the open's errno before the slash and the ioctl's after it: "0/5"
      // is a node that opened and an ioctl that failed with 5.
      ok = slash != std::string::npos && Number(value.substr(0, slash), &open) && Number(value.substr(slash + 1), &io) &&
           open < 4096 && io < 4096;
      x->result.openErrno = static_cast<int>(open);
      x->result.ioctlErrno = static_cast<int>(io);
    } else if (key == "status") {
      // Status, host and driver are written in hex without a prefix, so "10" means 16 here, unlike
      // in the other numeric fields.
      ok = Number(value, &n, 16) && n <= 0xFF;
      x->result.status = static_cast<std::uint8_t>(n);
    } else if (key == "host" || key == "driver") {
      ok = Number(value, &n, 16) && n <= 0xFFFF;
      (key == "host" ? x->result.hostStatus : x->result.driverStatus) = static_cast<std::uint16_t>(n);
    } else if (key == "resid") {
      std::int64_t r = 0;
      ok = SignedNumber(value, &r);
      x->result.residual = static_cast<std::int32_t>(r);
    } else if (key == "sense") {
      // The sense length has no field of its own: senseWritten is taken from the bytes read, and
      // the limit of 255 keeps it within its 8 bits.
      ok = value == "-" ? (x->sense.clear(), true) : FromHex(value, &x->sense) && x->sense.size() <= 255;
      x->result.senseWritten = static_cast<std::uint8_t>(x->sense.size());
    } else if (key == "data") {
      ok = ParseData(value, &x->data);
    }
    if (!ok) {
      *why = "the value of " + key + " cannot be read";
      return false;
    }
  }
  if (!haveCdb) {
    *why = "an exchange line has a command block (cdb=)";
    return false;
  }
  return true;
}

}  // namespace

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

// 64 digits for the 32 bytes of a SHA-256, or an empty string when the digest could not be
// computed.
std::string Sha256Hex(const std::uint8_t* bytes, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return Hex(digest, length);
}

// 512 bytes still go in as they are; 513 are replaced by their hash. With size 0 the pointer is
// not read.
TraceData TraceDataOf(const std::uint8_t* bytes, std::size_t size) {
  TraceData data;
  if (size > kInlineBytes) {
    data.hashed = true;
    data.sha256 = Sha256Hex(bytes, size);
  } else if (size != 0) {
    data.bytes.assign(bytes, bytes + size);
  }
  return data;
}

// Empty usb and serial values are left out and read back as the same empty strings. The generic
// and disk names are written unescaped, so they must not contain blanks: ParseDiskLine takes each
// as one word.
std::string FormatTraceDisk(const TraceDisk& disk) {
  std::ostringstream line;
  line << "disk " << disk.generic << ' ' << disk.name << " size=" << disk.sizeBytes << " block=" << disk.blockBytes;
  if (!disk.usbVendorId.empty()) line << " usb=" << disk.usbVendorId << ':' << disk.usbProductId;
  if (!disk.usbSerial.empty()) line << " serial=" << Escape(disk.usbSerial);
  line << " vendor=" << Escape(disk.vendor) << " model=" << Escape(disk.model) << " rev=" << Escape(disk.revision);
  return line.str();
}

std::string FormatTraceExchange(const TraceExchange& x) {
  std::ostringstream line;
  line << "x " << x.number << " +" << x.ms << ' ' << x.node << " cdb=" << Hex(x.cdb.data(), x.cdb.size()) << ' ';
  if (x.direction == 'i') {
    line << "in=" << x.length;
  } else if (x.direction == 'o') {
    line << "out=" << x.length;
  } else {
    line << "none=0";
  }
  char status[48];
  // With two hex digits for the status and four each for host and driver the text is 32
  // characters, which fits the 48 with its terminator.
  std::snprintf(status, sizeof status, " status=%02x host=%04x driver=%04x", x.result.status, x.result.hostStatus,
                x.result.driverStatus);
  line << " timeout=" << x.timeoutMs << " errno=" << x.result.openErrno << '/' << x.result.ioctlErrno << status
       << " resid=" << x.result.residual << " sense=" << (x.sense.empty() ? "-" : Hex(x.sense.data(), x.sense.size()))
       << " data=" << FormatData(x.data);
  return line.str();
}

// Events of the lines before a bad one stay in *events when this fails, so callers go by the
// result. Blank lines and lines beginning with '#' are skipped, even ahead of the header, but they
// count towards the line number in the message.
bool ParseTrace(const std::string& text, std::vector<TraceEvent>* events, std::string* error) {
  events->clear();
  std::istringstream lines(text);
  std::string line;
  std::size_t number = 0;
  bool headed = false;
  while (std::getline(lines, line)) {
    ++number;
    // getline leaves the '\r' of a CRLF line end, which would otherwise make the header differ and
    // stick to the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string why;
    if (!headed) {
      if (line != kHeader) {
        *error = "line " + std::to_string(number) + ": not a device trace (it begins with \"" + kHeader + "\")";
        return false;
      }
      headed = true;
      continue;
    }
    // Only the first word is taken here; the parser for that kind of line reads on from the same
    // stream.
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    TraceEvent event;
    bool ok = false;
    if (kind == "disk") {
      event.kind = TraceEvent::kDisk;
      ok = ParseDiskLine(in, &event.disk, &why);
    } else if (kind == "gone" || kind == "remove") {
      event.kind = kind == "gone" ? TraceEvent::kGone : TraceEvent::kRemove;
      ok = static_cast<bool>(in >> event.gone);
      if (!ok) why = "a " + kind + " line names the disk";
    } else if (kind == "x") {
      event.kind = TraceEvent::kExchange;
      ok = ParseExchangeLine(in, &event.exchange, &why);
    } else {
      why = "unknown kind of line \"" + kind + "\"";
    }
    if (!ok) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    events->push_back(std::move(event));
  }
  if (!headed) {
    *error = std::string("empty: a device trace begins with \"") + kHeader + "\"";
    return false;
  }
  return true;
}

// A writer is handed out only once the header is in the file. Otherwise the result is null and
// *error says why.
std::unique_ptr<TraceWriter> TraceWriter::Open(const std::string& path, std::string* error) {
  // What is there is looked at before anything of it is changed: a link is
  // not followed, a FIFO or device not opened (nor blocked on), and the file
  // opened is checked again, should it have been replaced in between.
  struct stat st {};
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) {
    *error = path + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a regular file");
    return nullptr;
  }
  // There is no O_TRUNC, because nothing may be cut off before fstat has seen what was opened.
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open of a FIFO from waiting
  // for a reader.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int e = errno;
    *error = e == ELOOP ? path + " is a symbolic link" : path + ": " + std::strerror(e);
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = path + " is not a regular file";
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // The file is emptied only now that it is known to be a regular one. O_NONBLOCK was needed for
  // the open alone and is taken off again before the first write.
  if (::ftruncate(fd, 0) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // Saved before close, which may change errno.
    const int e = errno;
    ::close(fd);
    *error = path + ": " + std::strerror(e);
    return nullptr;
  }
  std::unique_ptr<TraceWriter> writer(new TraceWriter(path, fd));
  {
    // Line expects the mutex to be held. The scope ends before Problem(), which locks the same
    // mutex itself.
    std::lock_guard guard(writer->mutex_);
    writer->Line(kHeader);
  }
  if (!writer->Problem().empty()) {
    *error = writer->Problem();
    // A trace that could not even begin (a full disk) leaves no empty file
    // of its own behind.
    writer.reset();
    if (!existed) ::unlink(path.c_str());
    return nullptr;
  }
  return writer;
}

// begun_ is the zero from which the +milliseconds of the exchange lines are counted.
TraceWriter::TraceWriter(std::string path, int fd)
    : path_(std::move(path)), fd_(fd), begun_(std::chrono::steady_clock::now()) {}

// A failure met here is not reported to anyone, so a caller who wants to know calls Close first;
// this second Close then finds fd_ at -1.
TraceWriter::~TraceWriter() { Close(); }

// Needs mutex_ held, which keeps lines of different threads from mixing. Once problem_ is set
// nothing more is written, so a trace that failed ends at the broken line, possibly in the middle
// of it.
void TraceWriter::Line(const std::string& text) {
  if (fd_ < 0 || !problem_.empty()) return;
  const std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk.
      const int e = n < 0 ? errno : ENOSPC;
      problem_ = "writing " + path_ + " failed after " + std::to_string(count_) + " exchanges: " + std::strerror(e);
      return;
    }
    // A write may take only part of the line; the loop goes on with the rest.
    done += static_cast<std::size_t>(n);
  }
}

void TraceWriter::Disk(const SysfsDisk& disk) {
  TraceDisk d;
  d.generic = disk.genericName;
  d.name = disk.name;
  d.sizeBytes = disk.sizeBytes;
  d.blockBytes = disk.logicalBlockSize;
  d.usbVendorId = disk.usbVendorId;
  d.usbProductId = disk.usbProductId;
  d.usbSerial = disk.usbSerial;
  d.vendor = disk.vendor;
  d.model = disk.model;
  d.revision = disk.revision;
  std::lock_guard guard(mutex_);
  Line(FormatTraceDisk(d));
}

void TraceWriter::Gone(const std::string& name) {
  std::lock_guard guard(mutex_);
  Line("gone " + Escape(name));
}

void TraceWriter::Remove(const std::string& name) {
  std::lock_guard guard(mutex_);
  Line("remove " + Escape(name));
}

// The number is given under the lock, so numbers rise in the order of the file. The time is that
// of the start, so when requests overlap a later line can carry a smaller one.
void TraceWriter::Write(TraceExchange exchange, std::chrono::steady_clock::time_point started) {
  std::lock_guard guard(mutex_);
  exchange.number = ++count_;
  // An exchange begun before the trace counts as 0; a negative difference would turn into a huge
  // unsigned number.
  exchange.ms = started <= begun_ ? 0
                                  : static_cast<std::uint64_t>(
                                        std::chrono::duration_cast<std::chrono::milliseconds>(started - begun_).count());
  Line(FormatTraceExchange(exchange));
}

std::string TraceWriter::Problem() {
  std::lock_guard guard(mutex_);
  return problem_;
}

// May be called again and then gives the same answer. With fd_ at -1, Line drops exchanges that
// finish after the close. An earlier write failure keeps its message, even if the close fails too.
std::string TraceWriter::Close() {
  std::lock_guard guard(mutex_);
  if (fd_ >= 0) {
    if (::close(fd_) != 0 && problem_.empty())
      problem_ = "writing " + path_ + " failed at its end: " + std::strerror(errno);
    fd_ = -1;
  }
  return problem_;
}

// The inner result goes back unchanged, whether or not its line could be written. Data-out is
// copied before the inner call and data-in after it, once the buffer has been filled.
SgResult RecordingExchange::Run(const SgRequest& request, std::uint8_t* sense, std::size_t senseRoom) {
  const auto started = std::chrono::steady_clock::now();
  TraceExchange x;
  x.node = node_;
  x.cdb.assign(request.cdb, request.cdb + request.cdbLength);
  x.direction = request.dataLength == 0 ? '-' : request.dataIn ? 'i' : 'o';
  x.length = request.dataLength;
  x.timeoutMs = request.timeoutMs;
  if (x.direction == 'o') x.data = TraceDataOf(request.data, request.dataLength);
  const SgResult result = inner_->Run(request, sense, senseRoom);
  x.result = result;
  // After a failed open or ioctl the sense and data-in buffers hold no answer, so neither is
  // recorded.
  if (result.openErrno == 0 && result.ioctlErrno == 0) {
    // The smaller of the two lengths keeps the copy inside the caller's buffer.
    x.sense.assign(sense, sense + std::min<std::size_t>(result.senseWritten, senseRoom));
    if (x.direction == 'i') {
      // The residual is the part that was not transferred: 36 bytes asked for with a residual of 4
      // record 32. The clamp keeps a negative or oversized residual from giving a length outside
      // the buffer.
      const std::int64_t residual = std::clamp<std::int64_t>(result.residual, 0, request.dataLength);
      x.data = TraceDataOf(request.data, static_cast<std::size_t>(request.dataLength - residual));
    }
  }
  writer_->Write(std::move(x), started);
  return result;
}

namespace {
std::mutex traceMutex;
// Guarded by traceMutex. Recorders hold shares of their own, so the writer outlives its removal
// from here.
std::shared_ptr<TraceWriter> processTrace;
}  // namespace

std::shared_ptr<TraceWriter> ProcessTrace() {
  std::lock_guard guard(traceMutex);
  return processTrace;
}

}  // namespace plat::linux_devices

namespace plat {

// Only exchanges made from now on are recorded, since LinuxDevices::MakeExchange looks for the
// trace when it takes up a disk. If the file cannot be opened, a trace already running stays in
// place.
bool StartDeviceTrace(const std::string& path, std::string* error) {
  std::unique_ptr<linux_devices::TraceWriter> writer = linux_devices::TraceWriter::Open(path, error);
  if (!writer) return false;
  std::lock_guard guard(linux_devices::traceMutex);
  linux_devices::processTrace = std::move(writer);
  return true;
}

// Empties the slot under the lock and closes the file outside it. A recorder that still holds the
// writer may go on calling it, without effect. The result is empty both when no trace was running
// and when nothing failed.
std::string FinishDeviceTrace() {
  std::shared_ptr<linux_devices::TraceWriter> writer;
  {
    std::lock_guard guard(linux_devices::traceMutex);
    writer = std::move(linux_devices::processTrace);
    linux_devices::processTrace = nullptr;
  }
  return writer ? writer->Close() : std::string();
}

// Lets a failed write be noticed while the trace is still running, without ending it.
std::string DeviceTraceProblem() {
  const std::shared_ptr<linux_devices::TraceWriter> writer = linux_devices::ProcessTrace();
  return writer ? writer->Problem() : std::string();
}

}  // namespace plat
