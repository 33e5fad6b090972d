// kivo-emu serve: the player on a USB bus, as a usbredir device on a UNIX
// socket that a virtual machine's usb-redir device connects to, one
// connection after the other, until SIGINT or SIGTERM. Only where the USB
// face is built (Linux, whose virtual machines' tests use it): elsewhere
// ServingAvailable says no and nothing is served.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "emulator/emulated_player.h"

namespace emu::usb {

// What the serving says as it goes.
struct ServeEvents {
  std::function<void()> listening;  // the socket is made: a host may connect
  std::function<void()> connected;  // a host connected
  std::function<void()> left;       // the host left
  std::function<void(const std::string&)> log;  // the USB face's own lines
};

// Whether this system serves a player on a USB bus.
bool ServingAvailable();

// Why socketPath cannot be a socket's path; empty when it can.
std::string SocketPathProblem(const std::string& socketPath);

// Serves player on socketPath until a stop is asked (SIGINT, SIGTERM); the
// player's state is saved as each connection ends. False, and why, when the
// socket cannot be made (or nothing is served on this system).
bool ServeOnSocket(const std::shared_ptr<EmulatedPlayer>& player, const std::string& socketPath,
                   const ServeEvents& events, std::string* why);

}  // namespace emu::usb
