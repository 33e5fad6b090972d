// The player's USB face seen from the other end of its socket: a usbredir
// peer in the role of the machine whose bus the device is on (what qemu's
// usb-redir device is), over a socket pair. No virtual machine is needed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbredirparser.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "emulator/emulated_player.h"
#include "emulator/usb_face.h"
#include "support/temp_dir.h"

namespace {

// What the device sent back for one request.
struct Reply {
  // A default Reply stands for no answer at all: -1 is none of usbredir's status codes, so it
  // matches neither success nor a stall.
  int status = -1;
  std::vector<std::uint8_t> data;
  // For a bulk OUT this is the count of bytes the device says it took, while data stays empty; for
  // a configuration status it carries the configuration number instead.
  std::uint32_t length = 0;
};

// The bus side of the usbredir connection.
class BusSide {
 public:
  // Takes over the descriptor, which the destructor closes. The parser's callbacks are plain C
  // function pointers, so the lambdas capture nothing and find the object through priv.
  explicit BusSide(int fd) : fd_(fd) {
    parser_ = usbredirparser_create();
    parser_->priv = this;
    parser_->log_func = [](void*, int, const char*) {};
    // The parser expects 0 for "nothing to read now" and a negative value for a lost connection. A
    // recv of 0 bytes means the other end has closed, so it becomes -1; an error such as EAGAIN
    // becomes 0 and is tried again at the next Pump.
    parser_->read_func = [](void* p, std::uint8_t* d, int n) {
      const ssize_t r = ::recv(static_cast<BusSide*>(p)->fd_, d, static_cast<std::size_t>(n), MSG_DONTWAIT);
      return r > 0 ? static_cast<int>(r) : (r == 0 ? -1 : 0);
    };
    // A send that fails counts as 0 bytes written, which keeps the packet queued for the next
    // Pump. MSG_NOSIGNAL stops a closed peer from ending the test process with SIGPIPE.
    parser_->write_func = [](void* p, std::uint8_t* d, int n) {
      const ssize_t r = ::send(static_cast<BusSide*>(p)->fd_, d, static_cast<std::size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
      return r >= 0 ? static_cast<int>(r) : 0;
    };
    // The counters only grow, so a test can tell a device that left and came back (two connects,
    // one disconnect) from one that never moved; connected alone looks the same in both cases.
    parser_->device_connect_func = [](void* p, usb_redir_device_connect_header* h) {
      auto* self = static_cast<BusSide*>(p);
      self->connected = true;
      self->connects++;
      self->vendor = h->vendor_id;
      self->product = h->product_id;
    };
    parser_->device_disconnect_func = [](void* p) {
      auto* self = static_cast<BusSide*>(p);
      self->connected = false;
      self->disconnects++;
    };
    parser_->interface_info_func = [](void* p, usb_redir_interface_info_header* h) {
      static_cast<BusSide*>(p)->interfaceClass = h->interface_class[0];
    };
    // Endpoint details are dropped here; the tests read the endpoints from the configuration
    // descriptor.
    parser_->ep_info_func = [](void*, usb_redir_ep_info_header*) {};
    parser_->configuration_status_func = [](void* p, std::uint64_t id, usb_redir_configuration_status_header* h) {
      static_cast<BusSide*>(p)->replies[id] = Reply{h->status, {}, h->configuration};
    };
    parser_->control_packet_func = [](void* p, std::uint64_t id, usb_redir_control_packet_header* h,
                                      std::uint8_t* data, int length) {
      auto* self = static_cast<BusSide*>(p);
      // The bytes are copied before the parser's buffer is freed below, since the packet data
      // belongs to this handler. An answer without data arrives as null with length 0 and gives an
      // empty vector.
      self->replies[id] = Reply{h->status, std::vector<std::uint8_t>(data, data + length), h->length};
      if (data) usbredirparser_free_packet_data(self->parser_, data);
    };
    parser_->bulk_packet_func = [](void* p, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data,
                                   int length) {
      auto* self = static_cast<BusSide*>(p);
      // The length travels in two 16-bit halves. A transfer of 81920 bytes (0x14000) has 0x4000 in
      // length and 1 in length_high.
      self->replies[id] = Reply{h->status, std::vector<std::uint8_t>(data, data + length),
                                std::uint32_t{h->length} | (std::uint32_t{h->length_high} << 16)};
      if (data) usbredirparser_free_packet_data(self->parser_, data);
    };
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    // A capability takes effect only when both ends announce it. Without the 32-bit bulk length
    // the upper half of a length would not be sent, and transfers of 64 KiB and more could not be
    // described.
    usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_device_disconnect_ack);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
    // Without the usb_host flag the parser takes the guest's role: it sends requests and receives
    // the device's packets. The hello is only queued here and leaves with the first Pump.
    usbredirparser_init(parser_, "bus-side", caps, USB_REDIR_CAPS_SIZE, 0);
  }
  ~BusSide() {
    usbredirparser_destroy(parser_);
    ::close(fd_);
  }
  // Never waits, as both socket calls are non-blocking. The parser's results are ignored: a broken
  // connection shows up as an answer that does not come.
  void Pump() {
    usbredirparser_do_write(parser_);
    usbredirparser_do_read(parser_);
  }
  // Sends a request without a data stage going out, so it fits IN requests and those with no data.
  // Only the direction bit of the type goes into the endpoint: 0x82 gives 0x80, 0x21 gives 0. The
  // returned id is the key of the answer in replies.
  std::uint64_t Control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        std::uint16_t length) {
    usb_redir_control_packet_header h{};
    h.endpoint = type & 0x80;
    h.requesttype = type;
    h.request = request;
    h.value = value;
    h.index = index;
    h.length = length;
    usbredirparser_send_control_packet(parser_, ++id_, &h, nullptr, 0);
    return id_;
  }
  // The top bit of the endpoint decides which length counts: for IN it is inLength and out stays
  // empty, for OUT it is the size of out and inLength is ignored.
  std::uint64_t Bulk(std::uint8_t endpoint, std::vector<std::uint8_t> out, std::uint32_t inLength = 0) {
    usb_redir_bulk_packet_header h{};
    h.endpoint = endpoint;
    const std::uint32_t length = (endpoint & 0x80) ? inLength : static_cast<std::uint32_t>(out.size());
    h.length = static_cast<std::uint16_t>(length);
    h.length_high = static_cast<std::uint16_t>(length >> 16);
    usbredirparser_send_bulk_packet(parser_, ++id_, &h, out.empty() ? nullptr : out.data(),
                                    static_cast<int>(out.size()));
    return id_;
  }
  std::uint64_t SetConfiguration(std::uint8_t value) {
    usb_redir_set_configuration_header h{value};
    usbredirparser_send_set_configuration(parser_, ++id_, &h);
    return id_;
  }
  void Cancel(std::uint64_t id) { usbredirparser_send_cancel_data_packet(parser_, id); }

  bool connected = false;
  int connects = 0, disconnects = 0;
  std::uint16_t vendor = 0, product = 0;
  std::uint8_t interfaceClass = 0;
  // Answers by request id. Ids are not reused within one BusSide, so entries can stay and a late
  // answer cannot be taken for that of another request.
  std::map<std::uint64_t, Reply> replies;

 private:
  int fd_;
  usbredirparser* parser_;
  std::uint64_t id_ = 0;
};

// Builds the 31-byte command block wrapper of bulk-only transport. The SCSI block starts at byte
// 15 and must fit the 16 bytes left; a shorter one is followed by zeros, and byte 14 holds its
// real length. Byte 13, the LUN, stays 0.
std::vector<std::uint8_t> Cbw(std::uint32_t tag, std::uint32_t length, bool in, std::vector<std::uint8_t> cdb) {
  std::vector<std::uint8_t> w(31, 0);
  const std::uint32_t fields[3] = {emu::usb::kCbwSignature, tag, length};
  // The three fields are little-endian on the wire whatever the machine. A length of 1024 (0x400)
  // puts 4 into w[9], from f = 2 and i = 1, and 0 into its other bytes.
  for (int f = 0; f < 3; ++f)
    for (int i = 0; i < 4; ++i) w[4 * f + i] = static_cast<std::uint8_t>(fields[f] >> (8 * i));
  w[12] = in ? 0x80 : 0;
  w[14] = static_cast<std::uint8_t>(cdb.size());
  std::memcpy(w.data() + 15, cdb.data(), cdb.size());
  return w;
}

// Holds both ends of the connection in one thread: the device moves only when face is polled and
// the bus only when it is pumped, so a test makes progress only inside Until and the helpers built
// on it.
class UsbFaceTest : public ::testing::Test {
 protected:
  // Tests call this themselves, as each needs its own state, and may call it again: the old
  // connection is dropped first, and the counter gives the new player a folder of its own. The log
  // is not cleared.
  void Start(const emu::PlayerState& state, bool factory = true) {
    bus.reset();
    face.reset();
    std::string error;
    dir = temp.File("player" + std::to_string(++made));
    ASSERT_TRUE(emu::EmulatedPlayer::Create(dir, state, factory, &error)) << error;
    player = emu::EmulatedPlayer::Open(dir, &error);
    ASSERT_TRUE(player) << error;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    face = std::make_unique<emu::usb::UsbFace>(player, fds[0]);
    // The rounds of Until do not wait, so a real pause off the bus could use them all up before
    // the device is back.
    face->offBus = std::chrono::milliseconds(0);
    face->log = [this](const std::string& line) { logged.push_back(line); };
    bus = std::make_unique<BusSide>(fds[1]);
    // usbredir sends the interface info ahead of the connect, so once connected is set the
    // interface class is known as well as the ids.
    ASSERT_TRUE(Until([&] { return bus->connected; }));
  }
  // Runs both ends until the condition holds; a bounded number of rounds,
  // none of which waits.
  template <typename Condition>
  bool Until(Condition done) {
    // Pumping on both sides of the poll lets a request go out and its answer come in within one
    // round. A false from Poll ends the wait at once, without another look at the condition.
    for (int round = 0; round < 2000; ++round) {
      if (done()) return true;
      bus->Pump();
      if (!face->Poll(0)) return false;
      bus->Pump();
    }
    return done();
  }
  // Gives nothing when no answer came within the rounds, which is how a test sees a request left
  // hanging.
  std::optional<Reply> Await(std::uint64_t id) {
    if (!Until([&] { return bus->replies.count(id) != 0; })) return std::nullopt;
    return bus->replies[id];
  }
  Reply ControlIn(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                  std::uint16_t length) {
    auto r = Await(bus->Control(type, request, value, index, length));
    return r ? *r : Reply{};
  }
  // One mass-storage command: its data-in bytes and the CSW status.
  int Command(std::uint32_t tag, std::vector<std::uint8_t> cdb, bool in, std::vector<std::uint8_t>* data,
              std::uint32_t length) {
    // Runs the stages in the order bulk-only transport demands: wrapper, data if there is a
    // length, then the 13-byte status wrapper. A failure of the transport returns -1, which no CSW
    // status byte can be, so it stays distinct from a command the player failed with 1.
    auto cbw = Await(bus->Bulk(emu::usb::kBulkOut, Cbw(tag, length, in, std::move(cdb))));
    if (!cbw || cbw->status != usb_redir_success) return -1;
    // A short IN stage is not an error here; the caller checks the size of what came. For OUT all
    // of data is sent, so its size should equal length.
    if (in && length) {
      auto r = Await(bus->Bulk(emu::usb::kBulkIn, {}, length));
      if (!r) return -1;
      *data = r->data;
    } else if (length) {
      auto r = Await(bus->Bulk(emu::usb::kBulkOut, *data));
      if (!r || r->status != usb_redir_success) return -1;
    }
    auto csw = Await(bus->Bulk(emu::usb::kBulkIn, {}, 13));
    if (!csw || csw->status != usb_redir_success || csw->data.size() != 13) return -1;
    // Bytes 4 to 7 of the CSW repeat the tag of the command. Checking them keeps a status left
    // over from an earlier command from passing as this one's.
    std::uint32_t echoed = 0;
    std::memcpy(&echoed, csw->data.data() + 4, 4);
    if (echoed != tag) return -1;
    return csw->data[12];
  }
  TempDir temp;
  int made = 0;
  std::string dir;
  std::shared_ptr<emu::EmulatedPlayer> player;
  std::unique_ptr<emu::usb::UsbFace> face;
  std::unique_ptr<BusSide> bus;
  std::vector<std::string> logged;
};

// Reads a USB string descriptor: skips its length and type bytes, then keeps the low byte of each
// UTF-16 unit, which is enough for ASCII. An empty answer gives an empty string.
std::string Utf16(const std::vector<std::uint8_t>& d) {
  std::string s;
  for (std::size_t i = 2; i + 1 < d.size(); i += 2) s += static_cast<char>(d[i]);
  return s;
}

TEST_F(UsbFaceTest, ShowsThePlayersIdentity) {
  emu::PlayerState state;
  state.serial = "KT55AA";
  Start(state);
  EXPECT_EQ(bus->vendor, emu::usb::kVendorId);
  EXPECT_EQ(bus->product, emu::usb::kMassStorageProductId);
  EXPECT_EQ(bus->interfaceClass, 0x08);
  // GET_DESCRIPTOR has the descriptor type in the high byte of the value and the index in the low
  // one. The 64 bytes asked for are an upper limit; the device descriptor ends at 18.
  const Reply device = ControlIn(0x80, 6, 0x0100, 0, 64);
  ASSERT_EQ(device.status, usb_redir_success);
  ASSERT_EQ(device.data.size(), 18u);
  EXPECT_EQ(device.data[8] | (device.data[9] << 8), emu::usb::kVendorId);
  EXPECT_EQ(device.data[10] | (device.data[11] << 8), emu::usb::kMassStorageProductId);
  EXPECT_EQ(device.data[12] | (device.data[13] << 8), 0x0105);  // revision 1.05
  // The configuration: a first read of 9 bytes gives the total length.
  const Reply head = ControlIn(0x80, 6, 0x0200, 0, 9);
  ASSERT_EQ(head.data.size(), 9u);
  // The 32 bytes are 9 for the configuration, 9 for the interface and 7 for each of two endpoints,
  // so the interface starts at 9 and the endpoints at 18 and 25.
  const int total = head.data[2] | (head.data[3] << 8);
  EXPECT_EQ(total, 32);
  const Reply config = ControlIn(0x80, 6, 0x0200, 0, static_cast<std::uint16_t>(total));
  ASSERT_EQ(config.data.size(), 32u);
  EXPECT_EQ(config.data[9 + 5], 0x08);   // mass storage
  EXPECT_EQ(config.data[9 + 6], 0x06);   // SCSI transparent
  EXPECT_EQ(config.data[9 + 7], 0x50);   // bulk-only
  EXPECT_EQ(config.data[18 + 2], 0x81);  // bulk IN
  EXPECT_EQ(config.data[25 + 2], 0x02);  // bulk OUT
  EXPECT_EQ(Utf16(ControlIn(0x80, 6, 0x0301, 0x0409, 255).data), "Orvex");
  EXPECT_EQ(Utf16(ControlIn(0x80, 6, 0x0302, 0x0409, 255).data), "Kivo");
  // The serial's string index comes from byte 16 of the device descriptor, so the test does not
  // depend on which index the device picks.
  EXPECT_EQ(Utf16(ControlIn(0x80, 6, device.data[16] | 0x0300, 0x0409, 255).data), "KT55AA");
  // No such string, no device qualifier: a stall.
  EXPECT_EQ(ControlIn(0x80, 6, 0x0309, 0x0409, 255).status, usb_redir_stall);
  EXPECT_EQ(ControlIn(0x80, 6, 0x0600, 0, 10).status, usb_redir_stall);
  // The class's GET MAX LUN: one LUN.
  const Reply lun = ControlIn(0xA1, 0xFE, 0, 0, 1);
  EXPECT_EQ(lun.status, usb_redir_success);
  EXPECT_EQ(lun.data, (std::vector<std::uint8_t>{0}));
  auto configured = Await(bus->SetConfiguration(1));
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->status, usb_redir_success);
}

TEST_F(UsbFaceTest, CarriesCommandsAndSectorsToThePlayer) {
  Start(emu::PlayerState{});
  std::vector<std::uint8_t> data;
  EXPECT_EQ(Command(1, {0x12, 0, 0, 0, 36, 0}, true, &data, 36), 0);
  ASSERT_EQ(data.size(), 36u);
  EXPECT_EQ(std::string(data.begin() + 16, data.begin() + 20), "Kivo");
  EXPECT_EQ(Command(2, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, &data, 8), 0);
  ASSERT_EQ(data.size(), 8u);
  std::vector<std::uint8_t> revision(16, 0);
  revision[0] = 0xC4;
  revision[1] = 0x30;
  EXPECT_EQ(Command(3, revision, true, &data, 2), 0);
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0, 3}));
  // 64 KiB and more in one transfer each way.
  std::vector<std::uint8_t> sectors(160 * 512);
  // 251 does not divide 512, so neighbouring sectors differ: the second starts with 512 % 251 =
  // 10, not 0. Sectors swapped or shifted on the way would show.
  for (std::size_t i = 0; i < sectors.size(); ++i) sectors[i] = static_cast<std::uint8_t>(i % 251);
  std::vector<std::uint8_t> out = sectors;
  EXPECT_EQ(Command(4, {0x2A, 0, 0, 0, 0, 64, 0, 0, 160, 0}, false, &out, static_cast<std::uint32_t>(out.size())), 0);
  EXPECT_EQ(Command(5, {0x28, 0, 0, 0, 0, 64, 0, 0, 160, 0}, true, &data, static_cast<std::uint32_t>(sectors.size())), 0);
  EXPECT_EQ(data, sectors);
  face.reset();  // the player leaves: data.img has the sectors
  std::ifstream image(dir + "/data.img", std::ios::binary);
  // The write went to block 64, found at byte 32768 of the image: it has no header before the
  // first sector.
  image.seekg(64 * 512);
  std::vector<char> stored(sectors.size());
  image.read(stored.data(), static_cast<std::streamsize>(stored.size()));
  // The cast matters where char is signed: a stored 200 reads as -56 and would not equal the byte
  // written.
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), sectors.begin(), [](char a, std::uint8_t b) {
    return static_cast<std::uint8_t>(a) == b;
  }));
}

// A block the player refuses for a reserved bit: the host reads the byte
// and the bit in the sense REQUEST SENSE gives, and the log names them.
TEST_F(UsbFaceTest, ARefusedFieldReachesTheSenseAndTheLog) {
  Start(emu::PlayerState{});
  std::vector<std::uint8_t> none;
  EXPECT_EQ(Command(1, {0x00, 0, 0, 0, 0, 0x80}, false, &none, 0), 1);  // failed
  std::vector<std::uint8_t> sense;
  ASSERT_EQ(Command(2, {0x03, 0, 0, 0, 18, 0}, true, &sense, 18), 0);
  ASSERT_EQ(sense.size(), 18u);
  EXPECT_EQ(sense[2], 5);
  EXPECT_EQ(sense[12], 0x24);
  // 0xCF is 0x80 (SKSV) + 0x40 (the command block) + 0x08 (the bit number is valid) + 7. The two
  // bytes after it are the field's position, high byte first.
  EXPECT_EQ(sense[15], 0xCF);  // SKSV, in the command block, bit 7 valid
  EXPECT_EQ(sense[16], 0);
  EXPECT_EQ(sense[17], 5);
  const bool named = std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
    return line.find("refused the block 00 00 00 00 00 80 at byte 5 bit 7") != std::string::npos;
  });
  EXPECT_TRUE(named) << ::testing::PrintToString(logged);
}

TEST_F(UsbFaceTest, AStallIsClearedWithClearFeatureAndAWrapperErrorNeedsTheClassReset) {
  Start(emu::PlayerState{});
  // READ(10) of one sector with room for two is a phase error: the IN
  // endpoint stalls, CLEAR_FEATURE(ENDPOINT_HALT) lets the CSW through.
  ASSERT_EQ(Await(bus->Bulk(emu::usb::kBulkOut, Cbw(1, 1024, true, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0})))->status,
            usb_redir_success);
  EXPECT_EQ(Await(bus->Bulk(emu::usb::kBulkIn, {}, 1024))->status, usb_redir_stall);
  // GET_STATUS on the endpoint answers two bytes, low one first; bit 0 is the halt.
  EXPECT_EQ(ControlIn(0x82, 0, 0, 0x81, 2).data, (std::vector<std::uint8_t>{1, 0}));  // halted
  EXPECT_EQ(ControlIn(0x02, 1, 0, 0x81, 0).status, usb_redir_success);
  auto csw = Await(bus->Bulk(emu::usb::kBulkIn, {}, 13));
  ASSERT_TRUE(csw);
  ASSERT_EQ(csw->data.size(), 13u);
  EXPECT_EQ(csw->data[12], emu::usb::csw::kPhaseError);
  // A wrapper of the wrong length: both endpoints stall until the reset.
  std::vector<std::uint8_t> bad = Cbw(2, 0, false, {0, 0, 0, 0, 0, 0});
  bad.resize(20);
  EXPECT_EQ(Await(bus->Bulk(emu::usb::kBulkOut, bad))->status, usb_redir_stall);
  EXPECT_FALSE(logged.empty());
  // Clearing the halt alone must not help after a bad wrapper: the next one, though well formed,
  // still stalls.
  ControlIn(0x02, 1, 0, 0x02, 0);
  EXPECT_EQ(Await(bus->Bulk(emu::usb::kBulkOut, Cbw(3, 0, false, {0, 0, 0, 0, 0, 0})))->status, usb_redir_stall);
  // The recovery has an order: the class reset first, then the halt cleared on the IN and the OUT
  // endpoint. Only then is a command taken again.
  EXPECT_EQ(ControlIn(0x21, 0xFF, 0, 0, 0).status, usb_redir_success);
  ControlIn(0x02, 1, 0, 0x81, 0);
  ControlIn(0x02, 1, 0, 0x02, 0);
  std::vector<std::uint8_t> none;
  EXPECT_EQ(Command(4, {0, 0, 0, 0, 0, 0}, false, &none, 0), 0);
}

TEST_F(UsbFaceTest, AChipResetTakesTheDeviceOffTheBusAndBack) {
  Start(emu::PlayerState{});
  std::vector<std::uint8_t> reset(16, 0);
  reset[0] = 0xC5;
  reset[1] = 0x31;
  std::vector<std::uint8_t> none;
  EXPECT_EQ(Command(1, reset, false, &none, 0), 0);  // its status arrives first
  // The first connect is the one Start waited for, so a return from the reset makes the second.
  ASSERT_TRUE(Until([&] { return bus->disconnects == 1 && bus->connects == 2; }));
  EXPECT_EQ(face->Reconnects(), 1);
  EXPECT_EQ(Command(2, {0, 0, 0, 0, 0, 0}, false, &none, 0), 0);
}

TEST_F(UsbFaceTest, AVanishingPlayerLeavesTheBusForGood) {
  emu::PlayerState state;
  state.faults.vanishAtCommand = 2;
  Start(state);
  std::vector<std::uint8_t> none;
  EXPECT_EQ(Command(1, {0, 0, 0, 0, 0, 0}, false, &none, 0), 0);
  // Not awaited: the player goes away at this command, so the test looks for the disconnect and
  // not for an answer.
  bus->Bulk(emu::usb::kBulkOut, Cbw(2, 0, false, {0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(Until([&] { return bus->disconnects == 1; }));
  // Waits for something that must not happen. As the time off the bus is zero, a device that meant
  // to return would have done so within these rounds.
  EXPECT_FALSE(Until([&] { return bus->connects > 1; }));
  EXPECT_FALSE(face->Attached());
}

TEST_F(UsbFaceTest, AHangingCommandIsAnsweredWhenTheHostCancelsIt) {
  emu::PlayerState state;
  state.faults.hangCommand = 0x25;
  Start(state);
  Await(bus->Bulk(emu::usb::kBulkOut, Cbw(1, 8, true, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
  const std::uint64_t in = bus->Bulk(emu::usb::kBulkIn, {}, 8);
  // The wait runs out without an entry for this id, so the answer found after the cancel can only
  // be the one the cancel brought.
  EXPECT_FALSE(Await(in));
  bus->Cancel(in);
  auto r = Await(in);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, usb_redir_cancelled);
  EXPECT_EQ(ControlIn(0x21, 0xFF, 0, 0, 0).status, usb_redir_success);
  std::vector<std::uint8_t> none;
  EXPECT_EQ(Command(2, {0, 0, 0, 0, 0, 0}, false, &none, 0), 0);
}

// A boot image as the chip takes it: "KVBT", length, CRC-32 of the rest.
std::vector<std::uint8_t> BootImage(std::size_t payload) {
  // The header takes 16 bytes, the last four of them left zero. The length counts the header too,
  // while the CRC covers the payload only: a payload of 9000 gives 9016 (0x2338), stored as 38 23
  // 00 00.
  std::vector<std::uint8_t> image(16 + payload);
  for (std::size_t i = 0; i < payload; ++i) image[16 + i] = static_cast<std::uint8_t>(i * 13);
  std::memcpy(image.data(), "KVBT", 4);
  const auto length = static_cast<std::uint32_t>(image.size());
  const auto crc = static_cast<std::uint32_t>(::crc32(0L, image.data() + 16, static_cast<uInt>(payload)));
  for (int i = 0; i < 4; ++i) {
    image[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    image[8 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  return image;
}

TEST_F(UsbFaceTest, InRecoveryModeTakesTheImageAndComesBackAsTheDisk) {
  emu::PlayerState state;
  state.mode = emu::player_mode::kRecovery;
  Start(state);
  EXPECT_EQ(bus->product, emu::usb::kRecoveryProductId);
  EXPECT_EQ(bus->interfaceClass, 0xFF);
  const Reply config = ControlIn(0x80, 6, 0x0200, 0, 255);
  ASSERT_EQ(config.data.size(), 25u);  // one endpoint
  EXPECT_EQ(config.data[18 + 2], emu::usb::kRecoveryOut);
  EXPECT_EQ(ControlIn(0xA1, 0xFE, 0, 0, 1).status, usb_redir_stall);  // no mass storage here
  // A write longer than 4096 bytes is refused.
  EXPECT_EQ(Await(bus->Bulk(emu::usb::kRecoveryOut, std::vector<std::uint8_t>(4097, 0)))->status, usb_redir_ioerror);
  const std::vector<std::uint8_t> image = BootImage(9000);
  // The 9016 bytes go out as 4096, 4096 and 824. Nothing is sent to mark the end: the device
  // leaves and returns as the disk after the last piece.
  for (std::size_t at = 0; at < image.size(); at += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, image.size() - at);
    auto r = Await(bus->Bulk(emu::usb::kRecoveryOut, std::vector<std::uint8_t>(image.begin() + at, image.begin() + at + n)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, usb_redir_success);
    EXPECT_EQ(r->length, n);
  }
  ASSERT_TRUE(Until([&] { return bus->disconnects == 1 && bus->connects == 2; }));
  EXPECT_EQ(bus->product, emu::usb::kMassStorageProductId);
  EXPECT_EQ(player->State().mode, emu::player_mode::kMassStorage);
  // The refused write of 4097 bytes is recorded as well, ahead of the three pieces of the image.
  EXPECT_EQ(player->RecoveryWrites(), (std::vector<std::uint32_t>{4097, 4096, 4096, 824}));
}

TEST_F(UsbFaceTest, ARecoveryWriteFaultShowsOnTheBus) {
  struct Case {
    const char* fault;
    int status;
    std::uint32_t length;
  };
  // The two faults show in different places: "fail" in the status, "short" only in the length, one
  // byte under the 4096 sent while the status still says success.
  const Case cases[] = {{"fail", usb_redir_ioerror, 0}, {"short", usb_redir_success, 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    emu::PlayerState state;
    state.mode = emu::player_mode::kRecovery;
    state.faults.recoveryFault = c.fault;
    state.faults.recoveryFaultAt = 1;
    Start(state);
    auto r = Await(bus->Bulk(emu::usb::kRecoveryOut, std::vector<std::uint8_t>(4096, 0)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->length, c.length);
    // Start made a new BusSide for this case, so its count began at zero: 1 means the faulty write
    // did not make the device reconnect.
    EXPECT_EQ(bus->connects, 1);
  }
}

}  // namespace
