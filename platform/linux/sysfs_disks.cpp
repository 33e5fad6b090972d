/*
 * Reads the machine's disks out of a sysfs tree, keeping nothing between calls. ScanRemovableDisks
 * starts at the sd entries under block, follows the device link to the SCSI device, and from there
 * finds the sg name, the identity and the USB device further up the path. SysfsChangeToken gives a
 * text to compare with an earlier one, to tell whether the tree has changed. NamesPlayer judges a
 * disk by the strings the scan has read.
 */
#include "platform/linux/sysfs_disks.h"

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace plat::linux_devices {

namespace fs = std::filesystem;

namespace {

std::string Attribute(const fs::path& file) { return SysfsAttribute(file.string()); }

bool Number(const std::string& text, std::uint64_t* value) {
  // Nineteen digits at most: the largest, 9999999999999999999, still fits in 64 bits, so the sum
  // cannot overflow. On false, value is untouched.
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

// The USB device above a SCSI device: the nearest folder up the device path
// that has an idVendor attribute, no higher than the devices root.
fs::path UsbDeviceAbove(const fs::path& scsiDevice, const fs::path& devicesRoot) {
  std::error_code ec;
  // From 1-1/1-1:1.0/host2/target2:0:0/2:0:0:0 the walk passes the interface folder 1-1:1.0, which
  // has no idVendor, and stops at 1-1. The root path is its own parent, so the loop must end
  // there.
  for (fs::path p = scsiDevice; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (p == devicesRoot) break;
    if (fs::is_regular_file(p / "idVendor", ec)) return p;
  }
  return {};
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return upper(x) == upper(y);
         });
}

// "name:inode " for each entry of the folder, in name order.
std::string EntriesWithInodes(const std::string& folder, std::vector<std::string>* names = nullptr) {
  std::vector<std::pair<std::string, unsigned long long>> entries;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.emplace_back(name, static_cast<unsigned long long>(entry->d_ino));
    }
    ::closedir(dir);
  }
  // readdir promises no order; without the sort the same tree could give different tokens.
  std::sort(entries.begin(), entries.end());
  std::string token;
  for (const auto& [name, inode] : entries) {
    token += name + ":" + std::to_string(inode) + " ";
    if (names != nullptr) names->push_back(name);
  }
  return token;
}

// "sda" and "sdaa" pass; "sda1", "sr0" and a bare "sd" do not.
bool IsScsiDiskName(const std::string& name) {
  return name.size() >= 3 && name.compare(0, 2, "sd") == 0 &&
         std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Pads the number to eight digits so that text order is number order: sdb2 gives 00000002 and
// sdb10 gives 00000010. part must not be shorter than disk, or the unsigned subtraction wraps.
std::string PartitionNumberOrder(const std::string& disk, const std::string& part) {
  return std::string(8 - std::min<std::size_t>(8, part.size() - disk.size()), '0') + part.substr(disk.size());
}

}  // namespace

// A missing file and an empty first line both give an empty string. Padding at the end is cut off,
// which NamesPlayer needs, as it compares whole strings.
std::string SysfsAttribute(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r' || line.back() == '\t'))
    line.pop_back();
  return line;
}

// Lists a disk only if it is marked removable, has a SCSI device and an sg node, and has a numeric
// size; one that fails a step, for instance as it is unplugged, is left out.
std::vector<SysfsDisk> ScanRemovableDisks(const std::string& sysRoot) {
  std::vector<SysfsDisk> disks;
  std::error_code ec;
  const fs::path blockRoot = fs::path(sysRoot) / "block";
  // Resolved like scsiDevice below, so that UsbDeviceAbove can compare the two paths as they are.
  const fs::path devicesRoot = fs::weakly_canonical(fs::path(sysRoot) / "devices", ec);
  fs::directory_iterator it(blockRoot, ec);
  if (ec) return disks;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    // SCSI disks only: sd followed by letters.
    if (!IsScsiDiskName(name)) continue;
    const fs::path block = entry.path();
    if (Attribute(block / "removable") != "1") continue;
    std::error_code linkError;
    const fs::path scsiDevice = fs::canonical(block / "device", linkError);
    if (linkError) continue;
    SysfsDisk disk;
    disk.name = name;
    fs::directory_iterator generic(scsiDevice / "scsi_generic", linkError);
    if (linkError) continue;
    for (const fs::directory_entry& g : generic) {
      const std::string sg = g.path().filename().string();
      if (sg.compare(0, 2, "sg") == 0) disk.genericName = sg;
    }
    if (disk.genericName.empty()) continue;
    disk.vendor = Attribute(scsiDevice / "vendor");
    disk.model = Attribute(scsiDevice / "model");
    disk.revision = Attribute(scsiDevice / "rev");
    std::uint64_t sectors = 0;
    if (!Number(Attribute(block / "size"), &sectors)) continue;
    disk.sizeBytes = sectors * 512;  // sysfs counts 512-byte units whatever the disk's block size
    std::uint64_t blockSize = 0;
    // A size that is missing or out of range leaves the default of SysfsDisk.
    if (Number(Attribute(block / "queue" / "logical_block_size"), &blockSize) && blockSize >= 512 &&
        blockSize <= 65536)
      disk.logicalBlockSize = static_cast<std::uint32_t>(blockSize);
    fs::directory_iterator children(block, linkError);
    if (!linkError) {
      for (const fs::directory_entry& child : children) {
        const std::string part = child.path().filename().string();
        // The folder also holds entries such as queue; a partition has the disk's name in front
        // and a partition file inside.
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 &&
            fs::is_regular_file(child.path() / "partition", linkError))
          disk.partitions.push_back(part);
      }
    }
    for (const std::string& node : disk.partitions) {
      const std::string number = Attribute(block / node / "dev");
      if (!number.empty()) disk.devNumbers[node] = number;
    }
    if (const std::string number = Attribute(block / "dev"); !number.empty()) disk.devNumbers[name] = number;
    std::sort(disk.partitions.begin(), disk.partitions.end(), [&](const std::string& a, const std::string& b) {
      return PartitionNumberOrder(name, a) < PartitionNumberOrder(name, b);
    });
    const fs::path usb = UsbDeviceAbove(scsiDevice, devicesRoot);
    if (!usb.empty()) {
      disk.usbDevicePath = usb.string();
      disk.usbVendorId = Attribute(usb / "idVendor");
      disk.usbProductId = Attribute(usb / "idProduct");
      disk.usbSerial = Attribute(usb / "serial");
    }
    disks.push_back(std::move(disk));
  }
  // Shorter names first, so sdz comes before sdaa.
  std::sort(disks.begin(), disks.end(), [](const SysfsDisk& a, const SysfsDisk& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return disks;
}

// Inodes are included so that a disk taken away and put back under the same name can still change
// the text.
std::string SysfsChangeToken(const std::string& sysRoot) {
  std::vector<std::string> blocks;
  std::string token = "block: " + EntriesWithInodes(sysRoot + "/block", &blocks);
  token += "\ngeneric: " + EntriesWithInodes(sysRoot + "/class/scsi_generic");
  token += "\nusb: " + EntriesWithInodes(sysRoot + "/bus/usb/devices");
  for (const std::string& name : blocks) {
    if (!IsScsiDiskName(name)) continue;
    const std::string block = sysRoot + "/block/" + name;
    token += "\n" + name + " " + SysfsAttribute(block + "/size") + " " +
             EntriesWithInodes(block + "/device/scsi_generic");
  }
  return token;
}

bool NamesPlayer(const SysfsDisk& disk) {
  return SameIgnoringCase(disk.vendor, kPlayerVendor) && SameIgnoringCase(disk.model, kPlayerModel);
}

}  // namespace plat::linux_devices
