/*
 * Makes a disk's names as text from its identity alone, without asking the system about real
 * hardware. The USB hardware ids are cut from the instance id, so the two carry the same vendor
 * and product numbers. The Disk methods pass their stored identity to the free functions.
 */
#include "platform/devices/usb_ids.h"

#include <cstdio>

#include "platform/devices/disk.h"

namespace plat::devices {

namespace {

// Only trailing blanks are dropped; a blank elsewhere becomes '_', so "AB 12  " gives "ab_12".
std::string PathPart(const std::string& text) {
  std::string out;
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  for (char c : trimmed) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c == ' ' ? '_' : c);
  }
  return out;
}

}  // namespace

std::wstring DiskInterfacePath(const DiskIdentity& identity) {
  const std::string path = "\\\\?\\" + identity.bus + "#disk&ven_" + PathPart(identity.vendor) + "&prod_" +
                           PathPart(identity.product) + "&rev_" + PathPart(identity.revision) + "#" +
                           PathPart(identity.serial) + "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  return std::wstring(path.begin(), path.end());
}

std::string UsbInstanceId(const DiskIdentity& identity) {
  if (identity.bus != "usbstor") return {};
  // Vendor and product ids made from the names, stable for a disk.
  std::uint32_t h = 2166136261u;
  // FNV-1a hash: its upper 16 bits become VID, its lower 16 bits PID. The slash keeps "AB" + "C"
  // apart from "A" + "BC".
  for (char c : identity.vendor + "/" + identity.product) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  char ids[32];
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", (h >> 16) & 0xFFFF, h & 0xFFFF);
  std::string serial = identity.serial;
  for (char& c : serial) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == ' ') c = '_';
  }
  return std::string("USB\\") + ids + "\\" + serial;
}

std::vector<std::string> UsbHardwareIds(const DiskIdentity& identity) {
  const std::string instance = UsbInstanceId(identity);
  if (instance.empty()) return {};
  const std::string base = instance.substr(0, instance.rfind('\\'));
  return {base + "&REV_0100", base};
}

std::wstring Disk::InterfacePath() const { return DiskInterfacePath(identity_); }
// The namespace qualifier is needed: a bare name would find this member instead of the free
// function.
std::string Disk::UsbInstanceId() const { return devices::UsbInstanceId(identity_); }
std::vector<std::string> Disk::UsbHardwareIds() const { return devices::UsbHardwareIds(identity_); }

}  // namespace plat::devices
