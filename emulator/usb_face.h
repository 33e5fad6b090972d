// The player on a USB bus: a usbredir peer that is the player as a USB
// device, for a program that puts redirected USB devices on a bus (a virtual
// machine's usb-redir device). Over one connected stream socket it shows the
// device (its ids, interface and endpoints), answers the control requests
// of enumeration and of the mass-storage class, and carries bulk transfers
// to the bulk-only transport around the player's SCSI target, or in recovery
// mode to the chip's boot ROM.
//
// The device leaves the bus and comes back as the player restarts (a chip
// reset, a boot image started in recovery mode), then in the mode the
// player is in; a vanishing player leaves for good.
//
// Single-threaded: Poll does everything on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_player.h"
#include "emulator/usb_bulk_only.h"
#include "emulator/usb_descriptors.h"

struct usbredirparser;

namespace emu::usb {

class UsbFace {
 public:
  // fd: a connected stream socket (made non-blocking here; closed by the
  // face). The player's restart and vanish callbacks are the face's while it
  // lives.
  UsbFace(std::shared_ptr<EmulatedPlayer> player, int fd);
  ~UsbFace();
  UsbFace(const UsbFace&) = delete;
  UsbFace& operator=(const UsbFace&) = delete;

  // Handles what has arrived and what is due, waiting at most timeoutMs for
  // input; false once the peer has closed the connection.
  bool Poll(int timeoutMs);
  // The device is on the bus.
  bool Attached() const { return attached_; }
  // How often it has left and come back.
  int Reconnects() const { return reconnects_; }
  // How long the device stays off the bus when it restarts (after the host
  // acknowledged its leaving).
  std::chrono::milliseconds offBus{300};
  // Lines about what the host did wrong (refused wrappers, stalls), for the log.
  std::function<void(const std::string&)> log;

  // usbredirparser callbacks (the parser calls them through a C interface).
  struct Callbacks;

 private:
  struct PendingPacket {
    std::uint64_t id;
    std::uint8_t endpoint;
  };

  void Note(const std::string& line);
  void ShowDevice();
  void LeaveBus();
  void HandleControl(std::uint64_t id, const void* header, const std::uint8_t* data, int length);
  void HandleBulk(std::uint64_t id, std::uint8_t endpoint, std::uint32_t length, const std::uint8_t* data,
                  int dataLength);
  void ReplyBulk(std::uint64_t id, std::uint8_t endpoint, std::uint8_t status, std::uint8_t* data,
                 std::uint32_t length);
  void CancelPending(std::uint64_t id, bool all);
  void AfterTransfer();
  void Timers();

  std::shared_ptr<EmulatedPlayer> player_;
  int fd_;
  usbredirparser* parser_ = nullptr;
  bool closed_ = false;
  bool helloSeen_ = false;
  bool attached_ = false;
  bool vanished_ = false;
  bool restartRequested_ = false;
  bool awaitingAck_ = false;
  int reconnects_ = 0;
  std::uint8_t configuration_ = 0;
  std::unique_ptr<UsbIdentity> identity_;
  std::unique_ptr<BulkOnlyTransport> transport_;
  std::vector<PendingPacket> pending_;
  using Clock = std::chrono::steady_clock;
  Clock::time_point restartDeadline_{};
  Clock::time_point reconnectAt_{};
  bool reconnectScheduled_ = false;
};

}  // namespace emu::usb
