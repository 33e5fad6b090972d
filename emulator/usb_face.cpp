/*
 * Presents the emulated player as a USB device to a peer that speaks the usbredir protocol over a
 * socket. Poll drives it: the parser reads the socket and calls the static callbacks, these queue
 * replies, due timers run, and the queue is written out. Once the peer's hello has arrived the
 * device is announced; control requests are then answered from its identity, and bulk transfers go
 * to the bulk-only transport or, in recovery mode, to the player's recovery writes. A transfer
 * without an answer waits in pending_ until it is cancelled. A restart or a vanishing player first
 * sets a flag, acted on after the transfer's reply is queued, and a restarted device is announced
 * with an identity built anew.
 */
#include "emulator/usb_face.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbredirfilter.h>
#include <usbredirparser.h>

#include <cerrno>
#include <cstring>

namespace emu::usb {

namespace {

// Standard and class requests (bRequestType, bRequest).
constexpr std::uint8_t kGetStatus = 0x00, kClearFeature = 0x01, kSetFeature = 0x03, kGetDescriptor = 0x06;
constexpr std::uint8_t kMassStorageReset = 0xFF, kGetMaxLun = 0xFE;
constexpr std::uint8_t kDeviceIn = 0x80, kInterfaceIn = 0x81, kEndpointIn = 0x82;
constexpr std::uint8_t kDeviceOut = 0x00, kEndpointOut = 0x02;
// bRequestType holds the direction in bit 7, the kind in bits 5 and 6 and the recipient in the low
// bits: 0xA1 is 0x80 (to the host) + 0x20 (class) + 0x01 (interface).
constexpr std::uint8_t kClassInterfaceIn = 0xA1, kClassInterfaceOut = 0x21;
constexpr std::uint16_t kEndpointHalt = 0;

// How long a restarting device waits for the host to read the status of the
// command that restarted it, and how long it stays off the bus.
constexpr auto kStatusWait = std::chrono::seconds(2);
// The longest wait for the peer to acknowledge a disconnect. Past it the device comes back anyway,
// so a peer that never answers cannot keep it away. The time off the bus after an acknowledgement
// is offBus.
constexpr auto kAckWait = std::chrono::seconds(2);

// Slot of an endpoint in usbredir's 32-entry tables: OUT endpoints take 0 to 15, IN endpoints 16
// to 31. The bulk IN address 0x81 gives 0x11, the bulk OUT address 0x02 gives 2.
int EndpointIndex(std::uint8_t address) { return (address & 0x0F) | ((address & 0x80) ? 0x10 : 0); }

}  // namespace

// The parser is a C library and takes plain function pointers, hence static functions; each finds
// its face through priv, which the constructor sets to this. They are nested in UsbFace to reach
// its private members.
struct UsbFace::Callbacks {
  static UsbFace* Of(void* priv) { return static_cast<UsbFace*>(priv); }
  static void Log(void* priv, int level, const char* msg) {
    // Lower levels are more severe, so errors and warnings are logged while info and debug lines
    // are dropped.
    if (level <= usbredirparser_warning) Of(priv)->Note(std::string("usbredir: ") + msg);
  }
  // The parser's convention: a positive count is data, 0 means nothing for now, -1 ends the
  // connection. An orderly close by the peer makes recv return 0, which must not be passed on as
  // "nothing for now"; it falls through to closed_ and -1.
  static int Read(void* priv, std::uint8_t* data, int count) {
    UsbFace* f = Of(priv);
    const ssize_t n = ::recv(f->fd_, data, static_cast<std::size_t>(count), 0);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    f->closed_ = true;
    return -1;
  }
  static int Write(void* priv, std::uint8_t* data, int count) {
    UsbFace* f = Of(priv);
    // Without MSG_NOSIGNAL, writing to a peer that has closed its end would raise SIGPIPE and by
    // default kill the whole process.
    const ssize_t n = ::send(f->fd_, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    // A full socket buffer is not an error: the parser keeps the rest queued and Poll waits for
    // room.
    if (errno == EAGAIN || errno == EINTR) return 0;
    f->closed_ = true;
    return -1;
  }
  static void Hello(void* priv, usb_redir_hello_header*) {
    UsbFace* f = Of(priv);
    f->helloSeen_ = true;
    // The device is announced from here and not from the constructor, because what may be sent
    // depends on the capabilities in the peer's hello.
    if (!f->vanished_) f->ShowDevice();
  }
  static void Reset(void* priv) {
    // A bus reset: the device is unconfigured and its transport starts over.
    UsbFace* f = Of(priv);
    // Waiting transfers are answered before the transport is replaced, as the new one knows
    // nothing of them.
    f->CancelPending(0, true);
    // A new transport also drops halts and stored sense, which the class's own reset in
    // HandleControl does not do by itself. identity_ is null until the device has first been
    // shown.
    if (f->identity_ && !f->identity_->Recovery()) f->transport_ = std::make_unique<BulkOnlyTransport>(*f->player_);
    if (f->identity_ && f->identity_->Recovery()) f->player_->RecoveryReset();
  }
  static void SetConfiguration(void* priv, std::uint64_t id, usb_redir_set_configuration_header* h) {
    UsbFace* f = Of(priv);
    usb_redir_configuration_status_header s{};
    // Configuration 0 (unconfigured) and 1 are the ones accepted. A request for 2 while 1 is set
    // is answered with a stall and configuration 1, the one still in force.
    s.status = h->configuration <= 1 ? usb_redir_success : usb_redir_stall;
    if (h->configuration <= 1) f->configuration_ = h->configuration;
    s.configuration = f->configuration_;
    usbredirparser_send_configuration_status(f->parser_, id, &s);
  }
  static void GetConfiguration(void* priv, std::uint64_t id) {
    UsbFace* f = Of(priv);
    usb_redir_configuration_status_header s{};
    s.status = usb_redir_success;
    s.configuration = f->configuration_;
    usbredirparser_send_configuration_status(f->parser_, id, &s);
  }
  static void SetAltSetting(void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* h) {
    UsbFace* f = Of(priv);
    usb_redir_alt_setting_status_header s{};
    // There is one interface with one setting, so only interface 0 with alternate setting 0
    // succeeds, and nothing needs storing.
    s.status = h->interface == 0 && h->alt == 0 ? usb_redir_success : usb_redir_inval;
    s.interface = h->interface;
    s.alt = 0;
    usbredirparser_send_alt_setting_status(f->parser_, id, &s);
  }
  static void GetAltSetting(void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* h) {
    UsbFace* f = Of(priv);
    usb_redir_alt_setting_status_header s{};
    s.status = h->interface == 0 ? usb_redir_success : usb_redir_inval;
    s.interface = h->interface;
    s.alt = 0;
    usbredirparser_send_alt_setting_status(f->parser_, id, &s);
  }
  static void Cancel(void* priv, std::uint64_t id) { Of(priv)->CancelPending(id, false); }
  // Replaces the fallback time set by AfterTransfer with one counted from the acknowledgement:
  // with an offBus of 500 ms and an answer after 100 ms, the device is back 600 ms after it left,
  // not after kAckWait.
  static void DisconnectAck(void* priv) {
    UsbFace* f = Of(priv);
    // An acknowledgement that comes after the fallback has already brought the device back, or
    // after a disconnect that was final, must not schedule another return.
    if (!f->awaitingAck_) return;
    f->awaitingAck_ = false;
    f->reconnectScheduled_ = true;
    f->reconnectAt_ = Clock::now() + f->offBus;
  }
  static void Control(void* priv, std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* data,
                      int length) {
    UsbFace* f = Of(priv);
    f->HandleControl(id, h, data, length);
    // The parser hands over packet data, so each callback that receives some frees it, after the
    // handler is done with it.
    if (data != nullptr) usbredirparser_free_packet_data(f->parser_, data);
  }
  // Requests for what the player does not have (isochronous and interrupt
  // endpoints, bulk streams, buffered bulk input) are refused; filters and
  // their rejection change nothing here.
  static void StartIso(void* priv, std::uint64_t id, usb_redir_start_iso_stream_header* h) {
    usb_redir_iso_stream_status_header s{usb_redir_inval, h->endpoint};
    usbredirparser_send_iso_stream_status(Of(priv)->parser_, id, &s);
  }
  static void StopIso(void* priv, std::uint64_t id, usb_redir_stop_iso_stream_header* h) {
    usb_redir_iso_stream_status_header s{usb_redir_inval, h->endpoint};
    usbredirparser_send_iso_stream_status(Of(priv)->parser_, id, &s);
  }
  static void StartInterrupt(void* priv, std::uint64_t id, usb_redir_start_interrupt_receiving_header* h) {
    usb_redir_interrupt_receiving_status_header s{usb_redir_inval, h->endpoint};
    usbredirparser_send_interrupt_receiving_status(Of(priv)->parser_, id, &s);
  }
  static void StopInterrupt(void* priv, std::uint64_t id, usb_redir_stop_interrupt_receiving_header* h) {
    usb_redir_interrupt_receiving_status_header s{usb_redir_inval, h->endpoint};
    usbredirparser_send_interrupt_receiving_status(Of(priv)->parser_, id, &s);
  }
  static void AllocStreams(void* priv, std::uint64_t id, usb_redir_alloc_bulk_streams_header* h) {
    usb_redir_bulk_streams_status_header s{h->endpoints, 0, usb_redir_inval};
    usbredirparser_send_bulk_streams_status(Of(priv)->parser_, id, &s);
  }
  static void FreeStreams(void* priv, std::uint64_t id, usb_redir_free_bulk_streams_header* h) {
    usb_redir_bulk_streams_status_header s{h->endpoints, 0, usb_redir_inval};
    usbredirparser_send_bulk_streams_status(Of(priv)->parser_, id, &s);
  }
  static void StartBulkReceiving(void* priv, std::uint64_t id, usb_redir_start_bulk_receiving_header* h) {
    usb_redir_bulk_receiving_status_header s{h->stream_id, h->endpoint, usb_redir_inval};
    usbredirparser_send_bulk_receiving_status(Of(priv)->parser_, id, &s);
  }
  static void StopBulkReceiving(void* priv, std::uint64_t id, usb_redir_stop_bulk_receiving_header* h) {
    usb_redir_bulk_receiving_status_header s{h->stream_id, h->endpoint, usb_redir_inval};
    usbredirparser_send_bulk_receiving_status(Of(priv)->parser_, id, &s);
  }
  static void Iso(void* priv, std::uint64_t id, usb_redir_iso_packet_header* h, std::uint8_t* data, int) {
    UsbFace* f = Of(priv);
    usb_redir_iso_packet_header r{h->endpoint, usb_redir_inval, 0};
    usbredirparser_send_iso_packet(f->parser_, id, &r, nullptr, 0);
    if (data != nullptr) usbredirparser_free_packet_data(f->parser_, data);
  }
  static void Interrupt(void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* h, std::uint8_t* data, int) {
    UsbFace* f = Of(priv);
    usb_redir_interrupt_packet_header r{h->endpoint, usb_redir_inval, 0};
    usbredirparser_send_interrupt_packet(f->parser_, id, &r, nullptr, 0);
    if (data != nullptr) usbredirparser_free_packet_data(f->parser_, data);
  }
  static void FilterReject(void*) {}
  // The rules are the receiver's to free.
  static void FilterFilter(void*, usbredirfilter_rule* rules, int) { usbredirfilter_free(rules); }
  static void Bulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data, int length) {
    UsbFace* f = Of(priv);
    // The length comes in two 16-bit halves: length 0 with length_high 2 asks for 0x20000, or
    // 131072, bytes.
    const std::uint32_t asked = std::uint32_t{h->length} | (std::uint32_t{h->length_high} << 16);
    f->HandleBulk(id, h->endpoint, asked, data, length);
    if (data != nullptr) usbredirparser_free_packet_data(f->parser_, data);
  }
};

// Takes over fd, which the destructor closes. The socket is made non-blocking because the parser
// reads until nothing is left; a blocking recv would hold up Poll and its timers.
UsbFace::UsbFace(std::shared_ptr<EmulatedPlayer> player, int fd) : player_(std::move(player)), fd_(fd) {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // The player's callbacks for a restart and for vanishing only set flags. Leaving the bus right
  // here would cut off the command that caused it before its status is delivered; AfterTransfer
  // acts on the flags.
  player_->onRestart = [this] { restartRequested_ = true; };
  player_->onVanish = [this] { vanished_ = true; };
  player_->onRefusal = [this](const std::string& line) { Note("the player " + line); };
  parser_ = usbredirparser_create();
  parser_->priv = this;
  parser_->log_func = &Callbacks::Log;
  parser_->read_func = &Callbacks::Read;
  parser_->write_func = &Callbacks::Write;
  parser_->hello_func = &Callbacks::Hello;
  parser_->reset_func = &Callbacks::Reset;
  parser_->set_configuration_func = &Callbacks::SetConfiguration;
  parser_->get_configuration_func = &Callbacks::GetConfiguration;
  parser_->set_alt_setting_func = &Callbacks::SetAltSetting;
  parser_->get_alt_setting_func = &Callbacks::GetAltSetting;
  parser_->cancel_data_packet_func = &Callbacks::Cancel;
  parser_->device_disconnect_ack_func = &Callbacks::DisconnectAck;
  parser_->control_packet_func = &Callbacks::Control;
  parser_->bulk_packet_func = &Callbacks::Bulk;
  parser_->start_iso_stream_func = &Callbacks::StartIso;
  parser_->stop_iso_stream_func = &Callbacks::StopIso;
  parser_->start_interrupt_receiving_func = &Callbacks::StartInterrupt;
  parser_->stop_interrupt_receiving_func = &Callbacks::StopInterrupt;
  parser_->alloc_bulk_streams_func = &Callbacks::AllocStreams;
  parser_->free_bulk_streams_func = &Callbacks::FreeStreams;
  parser_->start_bulk_receiving_func = &Callbacks::StartBulkReceiving;
  parser_->stop_bulk_receiving_func = &Callbacks::StopBulkReceiving;
  parser_->iso_packet_func = &Callbacks::Iso;
  parser_->interrupt_packet_func = &Callbacks::Interrupt;
  parser_->filter_reject_func = &Callbacks::FilterReject;
  parser_->filter_filter_func = &Callbacks::FilterFilter;
  // What this side can do. The peer's hello must name a capability as well before it is used,
  // which is why AfterTransfer asks about the disconnect acknowledgement.
  std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_device_disconnect_ack);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
  // Queues this side's hello, so the callbacks and capabilities must be set by now. The flag says
  // that this end is the one holding the device.
  usbredirparser_init(parser_, "kivo-emu", caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
}

// The player is shared and may outlive the face, so the callbacks that capture this are removed
// first; that also keeps Disconnect from calling into a face being destroyed. Replies still queued
// in the parser are dropped.
UsbFace::~UsbFace() {
  player_->onRestart = nullptr;
  player_->onVanish = nullptr;
  player_->onRefusal = nullptr;
  usbredirparser_destroy(parser_);
  ::close(fd_);
  player_->Disconnect();
}

void UsbFace::Note(const std::string& line) {
  if (log) log(line);
}

// Announces the device, at first after the hello and again after each restart. The identity is
// read from the player's state every time, since a restart may have changed its mode and with it
// the product id, interface and endpoints.
void UsbFace::ShowDevice() {
  identity_ = std::make_unique<UsbIdentity>(player_->State());
  transport_ = std::make_unique<BulkOnlyTransport>(*player_);
  configuration_ = 0;
  usb_redir_interface_info_header interfaces{};
  interfaces.interface_count = 1;
  interfaces.interface[0] = 0;
  interfaces.interface_class[0] = identity_->InterfaceClass();
  interfaces.interface_subclass[0] = identity_->InterfaceSubClass();
  interfaces.interface_protocol[0] = identity_->InterfaceProtocol();
  // The protocol wants the interface and endpoint tables before the connect message, as the peer
  // uses them when it sets the device up.
  usbredirparser_send_interface_info(parser_, &interfaces);
  usb_redir_ep_info_header endpoints{};
  // Every slot starts as invalid, so endpoints the current mode lacks are reported as absent: in
  // recovery mode only slot 1 is filled beside the control endpoint.
  for (int i = 0; i < 32; ++i) {
    endpoints.type[i] = usb_redir_type_invalid;
    endpoints.interface[i] = 0;
  }
  // Endpoint 0 works in both directions and so takes two slots, 0 and 0x10.
  endpoints.type[0] = endpoints.type[0x10] = usb_redir_type_control;
  endpoints.max_packet_size[0] = endpoints.max_packet_size[0x10] = kControlPacketSize;
  for (const Endpoint& e : identity_->Endpoints()) {
    endpoints.type[EndpointIndex(e.address)] = usb_redir_type_bulk;
    endpoints.max_packet_size[EndpointIndex(e.address)] = e.maxPacket;
  }
  usbredirparser_send_ep_info(parser_, &endpoints);
  usb_redir_device_connect_header connect{};
  connect.speed = usb_redir_speed_high;
  connect.vendor_id = kVendorId;
  connect.product_id = identity_->ProductId();
  connect.device_version_bcd = identity_->DeviceRelease();
  usbredirparser_send_device_connect(parser_, &connect);
  // From here on transfers reach the player; while this is false, control requests are stalled and
  // bulk transfers fail with an I/O error.
  attached_ = true;
}

// Takes the device off the bus, and does nothing if it is off already, so it can be called again
// for a player that has vanished. Whether it comes back is for the caller to schedule.
void UsbFace::LeaveBus() {
  if (!attached_) return;
  // The waiting transfers get their answers before the disconnect message, while the peer still
  // has a device they belong to.
  CancelPending(0, true);
  usbredirparser_send_device_disconnect(parser_);
  attached_ = false;
  if (identity_ && identity_->Recovery()) player_->RecoveryReset();
}

// Picks the answer for a control request. The request's header is copied and sent back as the
// reply's, so that it repeats the request, value and index; only status and length change. A
// request not known here, or one made while off the bus, ends in a stall.
void UsbFace::HandleControl(std::uint64_t id, const void* header, const std::uint8_t* data, int length) {
  usb_redir_control_packet_header h;
  std::memcpy(&h, header, sizeof h);
  std::vector<std::uint8_t> answer;
  bool ok = attached_;
  const std::uint8_t type = h.requesttype;
  const std::uint8_t request = h.request;
  if (!ok) {
  } else if (type == kDeviceIn && request == kGetDescriptor) {
    const std::uint8_t kind = static_cast<std::uint8_t>(h.value >> 8);
    const std::uint8_t index = static_cast<std::uint8_t>(h.value);
    if (kind == 1) {
      answer = identity_->DeviceDescriptor();
    } else if (kind == 2 && index == 0) {
      answer = identity_->ConfigurationDescriptor();
    } else if (kind == 3) {
      auto s = identity_->StringDescriptor(index);
      // A missing string stalls the request, which is how a USB device says it has no such
      // descriptor.
      ok = s.has_value();
      if (ok) answer = *s;
    } else {
      ok = false;  // no device qualifier, BOS or other descriptor
    }
  } else if ((type == kDeviceIn || type == kInterfaceIn) && request == kGetStatus) {
    answer = {0, 0};
  } else if (type == kEndpointIn && request == kGetStatus) {
    const bool in = (h.index & 0x80) != 0;
    // The first byte's bit 0 is the halt state, picked by the direction bit of the address: a
    // halted bulk IN endpoint (0x81) answers 1, 0.
    answer = {static_cast<std::uint8_t>(transport_ && transport_->Halted(in) ? 1 : 0), 0};
  } else if (type == kEndpointOut && request == kClearFeature && h.value == kEndpointHalt) {
    const std::uint8_t ep = static_cast<std::uint8_t>(h.index);
    if (!identity_->Recovery() && (ep == kBulkIn || ep == kBulkOut)) {
      // Success here does not mean that the endpoint runs again: after an invalid wrapper the
      // transport keeps it halted until its reset.
      transport_->ClearHalt(ep == kBulkIn);
    } else {
      // The recovery endpoint keeps no halt state, so clearing it succeeds with nothing to do.
      ok = ep == kRecoveryOut && identity_->Recovery();
    }
  } else if (type == kDeviceOut && (request == kClearFeature || request == kSetFeature)) {
    // Remote wake-up and test modes: nothing to do.
  } else if (type == kClassInterfaceIn && request == kGetMaxLun && !identity_->Recovery()) {
    ok = h.value == 0 && h.index == 0 && h.length >= 1;
    // The answer is the highest LUN number, not a count, so 0 stands for a single unit.
    answer = {0};  // one LUN
  } else if (type == kClassInterfaceOut && request == kMassStorageReset && !identity_->Recovery()) {
    ok = h.value == 0 && h.index == 0 && h.length == 0;
    if (ok) {
      // A transfer the target left hanging would otherwise wait on after the reset, and its late
      // cancellation would mix with the new commands.
      CancelPending(0, true);
      transport_->Reset();
    }
  } else {
    ok = false;
  }
  (void)data;
  (void)length;
  h.status = ok ? usb_redir_success : usb_redir_stall;
  if (!ok) answer.clear();
  if ((type & 0x80) != 0) {
    // The host may ask for less than there is, often just to learn the full length: a 32-byte
    // answer to a request for 9 is cut to 9. A shorter answer is sent as it is, with its own
    // length.
    if (answer.size() > h.length) answer.resize(h.length);
    h.length = static_cast<std::uint16_t>(answer.size());
    usbredirparser_send_control_packet(parser_, id, &h, answer.empty() ? nullptr : answer.data(),
                                       static_cast<int>(answer.size()));
  } else {
    // A request towards the device carries no data back. On success the length stays as asked,
    // meaning all of it was taken.
    if (!ok) h.length = 0;
    usbredirparser_send_control_packet(parser_, id, &h, nullptr, 0);
  }
}

// Answers one bulk transfer. For an IN endpoint length is the size of data; for OUT it is the
// number of bytes taken, and no data is sent. The length is split in halves: 0x12345 becomes
// length 0x2345 and length_high 1.
void UsbFace::ReplyBulk(std::uint64_t id, std::uint8_t endpoint, std::uint8_t status, std::uint8_t* data,
                        std::uint32_t length) {
  usb_redir_bulk_packet_header h{};
  h.endpoint = endpoint;
  h.status = status;
  h.length = static_cast<std::uint16_t>(length);
  h.length_high = static_cast<std::uint16_t>(length >> 16);
  const bool in = (endpoint & 0x80) != 0;
  usbredirparser_send_bulk_packet(parser_, id, &h, in && length != 0 ? data : nullptr,
                                  in ? static_cast<int>(length) : 0);
}

// Passes a bulk transfer to the player and answers it at once, or keeps it in pending_. length is
// what the peer asks for and matters for IN; an OUT transfer is measured by dataLength, the bytes
// that really came.
void UsbFace::HandleBulk(std::uint64_t id, std::uint8_t endpoint, std::uint32_t length, const std::uint8_t* data,
                         int dataLength) {
  if (!attached_ || !identity_) {
    ReplyBulk(id, endpoint, usb_redir_ioerror, nullptr, 0);
    return;
  }
  if (identity_->Recovery()) {
    if (endpoint != kRecoveryOut) {
      ReplyBulk(id, endpoint, usb_redir_stall, nullptr, 0);
      return;
    }
    bool started = false;
    const auto reply = player_->RecoveryWrite(0, data, static_cast<std::uint32_t>(dataLength), &started);
    switch (reply) {
      case EmulatedPlayer::RecoveryReply::kAccepted:
        ReplyBulk(id, endpoint, usb_redir_success, nullptr, static_cast<std::uint32_t>(dataLength));
        break;
      case EmulatedPlayer::RecoveryReply::kShort:
        // A short write reports one byte less than was sent, 511 for 512, and the check keeps an
        // empty one at 0 instead of wrapping round.
        ReplyBulk(id, endpoint, usb_redir_success, nullptr, dataLength > 0 ? static_cast<std::uint32_t>(dataLength - 1) : 0);
        break;
      case EmulatedPlayer::RecoveryReply::kHang:
        // No reply is sent, so the host sees a device that hangs. The id is kept because the peer
        // still expects an answer to it when it cancels, resets or loses the device.
        pending_.push_back({id, endpoint});
        break;
      case EmulatedPlayer::RecoveryReply::kFailed:
        Note("a recovery write of " + std::to_string(dataLength) + " bytes failed");
        ReplyBulk(id, endpoint, usb_redir_ioerror, nullptr, 0);
        break;
    }
    // The started image takes over once the host has its answer.
    if (started) restartRequested_ = true;
    AfterTransfer();
    return;
  }
  BulkReply r;
  if (endpoint == kBulkOut) {
    r = transport_->Out(data, static_cast<std::uint32_t>(dataLength));
  } else if (endpoint == kBulkIn) {
    r = transport_->In(length);
  } else {
    r.kind = BulkReply::Kind::kStall;
  }
  switch (r.kind) {
    case BulkReply::Kind::kDone:
      if (endpoint & 0x80) {
        ReplyBulk(id, endpoint, usb_redir_success, r.data.data(), static_cast<std::uint32_t>(r.data.size()));
      } else {
        ReplyBulk(id, endpoint, usb_redir_success, nullptr, r.accepted);
      }
      break;
    case BulkReply::Kind::kStall:
      if (!transport_->Problem().empty()) Note("bulk-only transport: " + transport_->Problem());
      ReplyBulk(id, endpoint, usb_redir_stall, nullptr, 0);
      break;
    case BulkReply::Kind::kPending:
      pending_.push_back({id, endpoint});
      break;
  }
  // The target can report the loss in its outcome without the vanish callback, so both ways lead
  // to the same flag before AfterTransfer looks at it.
  if (transport_->DeviceGone()) vanished_ = true;
  AfterTransfer();
}

// Answers waiting transfers as cancelled and forgets them: all of them, or just the one with this
// id, which is ignored when all is set. An id that is not waiting gets no reply here, since its
// transfer was answered already.
void UsbFace::CancelPending(std::uint64_t id, bool all) {
  std::vector<PendingPacket> keep;
  for (const PendingPacket& p : pending_) {
    if (all || p.id == id) {
      ReplyBulk(p.id, p.endpoint, usb_redir_cancelled, nullptr, 0);
    } else {
      keep.push_back(p);
    }
  }
  pending_.swap(keep);
}

// Acts on what the last transfer caused, after its reply is queued. Vanishing comes before a
// restart because it is final: the device leaves and no return is scheduled.
void UsbFace::AfterTransfer() {
  if (vanished_) {
    LeaveBus();
    return;
  }
  if (!restartRequested_) return;
  // A chip reset: the device leaves once the host has read the status of the
  // command that reset it (or has given up on it).
  const bool statusOwed = transport_ && !identity_->Recovery() && transport_->Owing();
  if (statusOwed) {
    // A zero deadline means not armed. It is set once, when the status is first found owing, so
    // later calls do not push it back: a command that restarts the player at 0 s lets the device
    // leave when its CSW is read, or at 2 s at the latest.
    if (restartDeadline_ == Clock::time_point{}) restartDeadline_ = Clock::now() + kStatusWait;
    if (Clock::now() < restartDeadline_) return;
  }
  restartRequested_ = false;
  // Disarmed for the next restart, which would otherwise find an old deadline and leave without
  // waiting for its status.
  restartDeadline_ = {};
  LeaveBus();
  ++reconnects_;
  // With acknowledgements the time set here is only the fallback, and DisconnectAck brings it
  // forward or back. Without them offBus starts at once.
  if (usbredirparser_peer_has_cap(parser_, usb_redir_cap_device_disconnect_ack)) {
    awaitingAck_ = true;
    reconnectAt_ = Clock::now() + kAckWait;
  } else {
    reconnectAt_ = Clock::now() + offBus;
  }
  reconnectScheduled_ = true;
}

// Does what falls due without traffic. AfterTransfer comes first, so that a restart whose status
// was never read still leaves the bus once its deadline has passed.
void UsbFace::Timers() {
  if (restartRequested_) AfterTransfer();
  if (reconnectScheduled_ && Clock::now() >= reconnectAt_) {
    reconnectScheduled_ = false;
    awaitingAck_ = false;
    // The player may have vanished while it was off the bus, in which case it stays away.
    if (!vanished_) ShowDevice();
  }
}

// Runs one round and returns false once the connection is over. The wait is cut to the nearest
// deadline: with timeoutMs 1000 and a return due in 300 ms it sleeps 300 ms at most.
bool UsbFace::Poll(int timeoutMs) {
  if (closed_) return false;
  auto wait = std::chrono::milliseconds(timeoutMs);
  const Clock::time_point now = Clock::now();
  if (reconnectScheduled_) wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(reconnectAt_ - now));
  if (restartRequested_ && restartDeadline_ != Clock::time_point{})
    wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(restartDeadline_ - now));
  // A deadline already past gives a negative wait, which poll would take as waiting for ever. A
  // negative timeoutMs therefore also means no wait.
  if (wait.count() < 0) wait = std::chrono::milliseconds(0);
  pollfd p{fd_, POLLIN, 0};
  if (usbredirparser_has_data_to_write(parser_)) p.events |= POLLOUT;
  const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
  // A hang-up or socket error is also answered with a read, as recv is what reports it and sets
  // closed_. The callbacks run inside this read.
  if (n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
    if (usbredirparser_do_read(parser_) == usbredirparser_read_io_error) closed_ = true;
  }
  // Run before writing, so that a disconnect or a new device queued by a timer goes out in this
  // same round.
  Timers();
  while (!closed_ && usbredirparser_has_data_to_write(parser_)) {
    // Zero also covers a full socket with data left over, so the queue is checked again before
    // waiting up to a second for room.
    if (usbredirparser_do_write(parser_) != 0) {
      closed_ = true;
      break;
    }
    if (!usbredirparser_has_data_to_write(parser_)) break;
    pollfd w{fd_, POLLOUT, 0};
    if (::poll(&w, 1, 1000) <= 0) break;  // the peer does not read: try on the next round
  }
  return !closed_;
}

}  // namespace emu::usb
