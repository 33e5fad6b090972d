// The names a disk goes by in the device tree, made from its identity:
// its disk-interface path, and the instance id and hardware ids of the USB
// device it belongs to.
#pragma once

#include <string>
#include <vector>

namespace plat::devices {

struct DiskIdentity;

// "\\?\usbstor#disk&ven_orvex&prod_kivo&rev_1.00#serial&0#{53f56307-…}":
// texts trimmed, in lower case, blanks as '_'.
std::wstring DiskInterfacePath(const DiskIdentity& identity);
// "USB\VID_xxxx&PID_yyyy\SERIAL", vendor and product ids stable for a
// vendor and product; empty for a disk that is not on USB.
std::string UsbInstanceId(const DiskIdentity& identity);
// "USB\VID_xxxx&PID_yyyy&REV_0100" and "USB\VID_xxxx&PID_yyyy"; empty off USB.
std::vector<std::string> UsbHardwareIds(const DiskIdentity& identity);

}  // namespace plat::devices
