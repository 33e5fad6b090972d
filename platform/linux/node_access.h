// Whether this user may open the connected players' device nodes, asked of
// the file system alone: the whole-disk block node and the generic node of
// every disk that is the player, and the usbfs node of every player in
// recovery mode. Nothing is opened and nothing is written; the check is
// access(2) with the effective ids (which honours the ACLs that udev's
// "uaccess" tag gives the user at the seat).
//
// A disk is the player by the test the udev rule makes: its USB device has
// the ids 4b56:0101. A disk that only reports the player's INQUIRY texts
// (vendor "Orvex", model "Kivo") with other USB ids is not: the rule gives
// the user no rights to it, and the program never writes to it, so it never
// makes the check refuse. A recovery-mode player is known by its USB ids.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/sysfs_disks.h"

namespace plat::linux_devices {

struct PlayerNodes {
  bool recovery = false;     // a player in recovery mode (a usbfs node), else a player disk
  std::string usbSerial;     // the disk's USB serial (the player's serial number); empty in recovery mode
  std::string blockNode;     // "/dev/sda" (player disk)
  std::string genericNode;   // "/dev/sg1" (player disk)
  std::string usbfsNode;     // "/dev/bus/usb/001/004" (recovery mode)
  std::string usbPort;       // its USB device's bus-port name ("1-2", "2-1.4"); empty: not on USB
  // The nodes this user cannot open for reading and writing.
  std::vector<std::string> refused;
};

// Whether path may be opened for reading and writing (access(2), effective ids).
bool MayOpenReadWrite(const std::string& path);

// The USB ids of a player disk.
bool IsPlayerDisk(const SysfsDisk& disk);
// NamesPlayer (sysfs_disks.h): the INQUIRY texts that name the player.

// The players under sysRoot ("/sys") with their nodes under devRoot
// ("/dev"): disks first (in the scan's order), then the recovery-mode
// devices (in the order the device namespace numbers them). mayOpen decides
// each node (tests give their own).
std::vector<PlayerNodes> ScanPlayerNodes(const std::string& sysRoot, const std::string& devRoot,
                                         const std::function<bool(const std::string&)>& mayOpen = MayOpenReadWrite);

// The disks that report the player's INQUIRY texts but not its USB ids
// (look-alikes), with their block and generic nodes; nothing is asked of
// their rights.
std::vector<PlayerNodes> ScanLookAlikeNodes(const std::string& sysRoot, const std::string& devRoot);

// True when no player is connected or every node of every player may be opened.
bool EveryPlayerNodeOpens(const std::vector<PlayerNodes>& players);

// What the rights check asks of udev, and how it waits (tests give their own).
struct UdevSettling {
  std::function<bool()> runs;  // udev runs on this machine
  std::function<bool()> busy;  // its queue of device events is not empty
  std::function<void()> pause;
};
// libudev's answers, and a pause of 25 ms.
UdevSettling MachineUdev();

// The rights check of the machine's players (scan gives them). A node is
// made by the kernel for root alone and given to the user by udev's rule a
// moment later (a player that has just come back from recovery mode, say):
// a refusal counts only once udev has been idle for ten pauses in a row (at
// most eighty pauses in all); without udev it counts at once.
bool PlayerNodesOpenOnceSettled(const std::function<std::vector<PlayerNodes>()>& scan,
                                const UdevSettling& udev = MachineUdev());

}  // namespace plat::linux_devices
