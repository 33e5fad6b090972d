/*
 * Presents a SCSI target as a Windows disk device with raw reads and writes, pass-through
 * requests, and property, geometry, partition and lock controls. Opening the disk or its volume
 * yields a handle that shares ownership of the disk, checks that it is present before each request
 * and forwards to it; volume handles first shift offsets by the extent found in the partition
 * table. That table is not cached but read from sector 0 whenever it is needed, so a raw write
 * there moves the volume at once. The lock belongs to one handle and ends with it.
 */
#include "platform/sim/sim_disk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/sync.h"

namespace plat::sim {

namespace {

constexpr DWORD ERROR_NOT_LOCKED = 158;
constexpr std::uint32_t kSector = 512;

// These helpers work byte by byte, so the buffers need no alignment and the result does not depend
// on the host's byte order.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Trailing blanks, the padding of fixed-width names, go first; inner blanks become underscores.
// "USB DISK  " gives "usb_disk".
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

// One handle on the disk or on its volume.
class DiskHandle : public Device {
 public:
  DiskHandle(std::shared_ptr<SimDisk> disk, bool volume) : disk_(std::move(disk)), volume_(volume) {
    disk_->HandleOpened();
  }
  // A handle closed while holding the lock must not leave the disk locked. For a handle that does
  // not own the lock the release does nothing.
  ~DiskHandle() override {
    disk_->ReleaseLock(this);
    disk_->HandleClosed();
  }

  DeviceResult ReadAt(ULONGLONG offset, void* data, DWORD size) override {
    if (!disk_->Present()) return {ERROR_DEVICE_NOT_CONNECTED, 0};
    return disk_->ReadBytes(Base(offset, size), data, size);
  }

  DeviceResult WriteAt(ULONGLONG offset, const void* data, DWORD size) override {
    if (!disk_->Present()) return {ERROR_DEVICE_NOT_CONNECTED, 0};
    return disk_->WriteBytes(Base(offset, size), data, size);
  }

  DeviceResult Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override {
    if (!disk_->Present()) return {ERROR_DEVICE_NOT_CONNECTED, 0};
    switch (code) {
      case IOCTL_SCSI_PASS_THROUGH: return disk_->PassThrough(false, in, inSize, out, outSize);
      case IOCTL_SCSI_PASS_THROUGH_DIRECT: return disk_->PassThrough(true, in, inSize, out, outSize);
      case IOCTL_DISK_GET_DRIVE_GEOMETRY: return disk_->GeometryControl(out, outSize);
      case IOCTL_STORAGE_QUERY_PROPERTY: return disk_->QueryProperty(in, inSize, out, outSize);
      case IOCTL_DISK_GET_DRIVE_LAYOUT: return disk_->GetLayout(out, outSize);
      // The partition table can be read through either kind of handle but changed only through the
      // disk's own.
      case IOCTL_DISK_SET_DRIVE_LAYOUT: return volume_ ? DeviceResult{ERROR_INVALID_FUNCTION, 0} : disk_->SetLayout(in, inSize);
      case IOCTL_DISK_DELETE_DRIVE_LAYOUT: return volume_ ? DeviceResult{ERROR_INVALID_FUNCTION, 0} : disk_->DeleteLayout();
      // Locking through the disk's own handle locks the disk for raw access,
      // as a formatter does before it writes the partition table.
      case FSCTL_LOCK_VOLUME: return disk_->Lock(this);
      case FSCTL_UNLOCK_VOLUME: return disk_->Unlock(this);
      case FSCTL_DISMOUNT_VOLUME: return disk_->Dismount();
      default: return {ERROR_INVALID_FUNCTION, 0};
    }
  }

 private:
  // A volume handle addresses bytes from the start of the volume; an
  // address past the volume's end is refused by giving an impossible offset.
  ULONGLONG Base(ULONGLONG offset, DWORD size) {
    if (!volume_) return offset;
    std::uint64_t first = 0, bytes = 0;
    disk_->VolumeExtent(&first, &bytes);
    // The all-ones offset lies beyond the medium, so ReadBytes and WriteBytes answer
    // ERROR_SECTOR_NOT_FOUND. In a volume of 512000 bytes, 512 bytes at 511488 still fit; one byte
    // further on they are refused.
    if (offset + size > bytes) return ~0ull;
    return first + offset;
  }

  std::shared_ptr<SimDisk> disk_;
  bool volume_;
};

}  // namespace

std::vector<std::uint8_t> FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  std::vector<std::uint8_t> sense(18, 0);
  sense[0] = 0x70;
  sense[2] = key;
  // The number of bytes after this one: 8 + 10 makes the 18 of the whole block.
  sense[7] = 10;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

SimDisk::SimDisk(DiskIdentity identity, std::shared_ptr<ScsiTarget> target)
    : identity_(std::move(identity)), target_(std::move(target)) {}

// Built from the identity alone, so a disk keeps its path when it is opened again. Widening goes
// character by character, which suits ASCII names.
std::wstring SimDisk::InterfacePath() const {
  const std::string path = "\\\\?\\" + identity_.bus + "#disk&ven_" + PathPart(identity_.vendor) + "&prod_" +
                           PathPart(identity_.product) + "&rev_" + PathPart(identity_.revision) + "#" +
                           PathPart(identity_.serial) + "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  return std::wstring(path.begin(), path.end());
}

// The handle shares ownership, so the disk itself must already be held by a shared_ptr when it is
// opened.
std::shared_ptr<Device> SimDisk::OpenDisk(const DeviceOpenRequest&) {
  return std::make_shared<DiskHandle>(shared_from_this(), false);
}

std::shared_ptr<Device> SimDisk::OpenVolume(const DeviceOpenRequest&) {
  return std::make_shared<DiskHandle>(shared_from_this(), true);
}

DeviceResult SimDisk::QueryProperty(const void* in, DWORD inSize, void* out, DWORD outSize) {
  STORAGE_PROPERTY_QUERY query{};
  if (in == nullptr || inSize < 8) return {ERROR_INVALID_PARAMETER, 0};
  // Only the two leading fields matter, so 8 bytes of input are enough.
  std::memcpy(&query, in, 8);
  if (query.PropertyId != StorageDeviceProperty || query.QueryType != PropertyStandardQuery)
    return {ERROR_INVALID_FUNCTION, 0};
  // The descriptor, then the four texts NUL-terminated behind it.
  std::vector<BYTE> answer(sizeof(STORAGE_DEVICE_DESCRIPTOR) - 4, 0);
  // Appends a text and returns its offset from the start of the descriptor; an empty text adds
  // nothing and gets offset 0, meaning absent.
  auto put = [&answer](const std::string& text) {
    if (text.empty()) return DWORD{0};
    const DWORD at = static_cast<DWORD>(answer.size());
    answer.insert(answer.end(), text.begin(), text.end());
    answer.push_back(0);
    return at;
  };
  STORAGE_DEVICE_DESCRIPTOR d{};
  d.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
  d.DeviceType = 0;  // direct-access block device
  d.RemovableMedia = identity_.removable ? 1 : 0;
  d.VendorIdOffset = put(identity_.vendor);
  d.ProductIdOffset = put(identity_.product);
  d.ProductRevisionOffset = put(identity_.revision);
  d.SerialNumberOffset = put(identity_.serial);
  d.BusType = identity_.bus == "usbstor" ? BusTypeUsb : BusTypeAta;
  // Taken after the texts are appended, so it is the full length even if the caller's buffer is
  // shorter. A caller can ask with 8 bytes, read the size and ask again with enough room.
  d.Size = static_cast<DWORD>(answer.size());
  // Stops 4 bytes short of the structure's end because the first text already begins there.
  std::memcpy(answer.data(), &d, sizeof(STORAGE_DEVICE_DESCRIPTOR) - 4);
  if (out == nullptr || outSize < 8) return {ERROR_INSUFFICIENT_BUFFER, 0};
  // A short buffer gets what fits, as the storage stack answers.
  const DWORD n = std::min<DWORD>(outSize, static_cast<DWORD>(answer.size()));
  std::memcpy(out, answer.data(), n);
  return {ERROR_SUCCESS, n};
}

std::string SimDisk::UsbInstanceId() const {
  if (identity_.bus != "usbstor") return {};
  // Vendor and product ids made from the names, stable for a disk.
  std::uint32_t h = 2166136261u;
  // The slash keeps different splits of the same letters apart, such as "AB" with "C" and "A" with
  // "BC". Disks of one model share the ids and differ only by serial number.
  for (char c : identity_.vendor + "/" + identity_.product) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  char ids[32];
  // The upper half of the hash becomes the vendor id, the lower half the product id: 0x1234ABCD
  // gives VID_1234&PID_ABCD.
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", (h >> 16) & 0xFFFF, h & 0xFFFF);
  std::string serial = identity_.serial;
  // Upper case here, unlike the interface path; trailing blanks are kept as underscores.
  for (char& c : serial) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == ' ') c = '_';
  }
  return std::string("USB\\") + ids + "\\" + serial;
}

std::vector<std::string> SimDisk::UsbHardwareIds() const {
  const std::string instance = UsbInstanceId();
  if (instance.empty()) return {};
  // Cuts the serial number off. The more specific id, with the revision, comes first in the list.
  const std::string base = instance.substr(0, instance.rfind('\\'));
  return {base + "&REV_0100", base};
}

DISK_GEOMETRY SimDisk::Geometry() {
  const std::uint64_t sectors = target_->MediaBytes() / kSector;
  DISK_GEOMETRY g{};
  // The translation a USB disk reports: small disks 64 heads of 32 sectors,
  // larger ones 255 heads of 63 sectors.
  const bool small = sectors < 2 * 1024 * 1024;  // below 1 GiB
  g.TracksPerCylinder = small ? 64 : 255;
  g.SectorsPerTrack = small ? 32 : 63;
  g.BytesPerSector = kSector;
  g.MediaType = identity_.removable ? RemovableMedia : FixedMedia;
  // Rounds down, so the tail of the medium may lie outside the geometry: 1000000 sectors at 64 by
  // 32 give 488 cylinders, which cover 999424 sectors. Use MediaBytes for the true size.
  g.Cylinders.QuadPart = static_cast<LONGLONG>(sectors / (g.TracksPerCylinder * g.SectorsPerTrack));
  return g;
}

// The whole medium is the answer unless the first partition entry proves usable, so a disk without
// a partition table is one volume from byte 0. The other three entries are not looked at.
void SimDisk::VolumeExtent(std::uint64_t* firstByte, std::uint64_t* bytes) {
  const std::uint64_t media = target_->MediaBytes();
  *firstByte = 0;
  *bytes = media;
  std::uint8_t mbr[kSector];
  if (media < kSector || target_->ReadMedia(0, mbr, kSector) != ERROR_SUCCESS) return;
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return;
  const std::uint8_t* entry = mbr + 446;
  const std::uint8_t boot = entry[0];
  const std::uint8_t type = entry[4];
  // Widened to 64 bits before the multiplication by 512, which would overflow 32 bits from sector
  // 8388608 on.
  const std::uint64_t start = Le32(entry + 8);
  const std::uint64_t count = Le32(entry + 12);
  // A valid first entry: a type, a sane boot flag, inside the disk.
  if (type == 0 || (boot != 0 && boot != 0x80) || start == 0 || count == 0) return;
  if ((start + count) * kSector > media) return;
  *firstByte = start * kSector;
  *bytes = count * kSector;
}

DeviceResult SimDisk::ReadBytes(std::uint64_t offset, void* data, DWORD size) {
  // The first test keeps the subtraction from wrapping, and subtracting avoids the overflow that
  // adding the size to a huge offset would cause. A request ending exactly at the end of the
  // medium passes.
  if (offset > target_->MediaBytes() || target_->MediaBytes() - offset < size) return {ERROR_SECTOR_NOT_FOUND, 0};
  const DWORD error = target_->ReadMedia(offset, data, size);
  return {error, error == ERROR_SUCCESS ? size : 0};
}

DeviceResult SimDisk::WriteBytes(std::uint64_t offset, const void* data, DWORD size) {
  if (offset > target_->MediaBytes() || target_->MediaBytes() - offset < size) return {ERROR_SECTOR_NOT_FOUND, 0};
  const DWORD error = target_->WriteMedia(offset, data, size);
  // Only successful writes count.
  if (error == ERROR_SUCCESS) stats_.bytesWritten += size;
  return {error, error == ERROR_SUCCESS ? size : 0};
}

DeviceResult SimDisk::PassThrough(bool direct, const void* in, DWORD inSize, void* out, DWORD outSize) {
  // Counted before the checks, so malformed requests count too.
  ++stats_.passThroughs;
  const std::uint32_t header = direct ? kScsiPassThroughDirectLength : kScsiPassThroughLength;
  if (in == nullptr || out == nullptr || inSize < header || outSize < header) return {ERROR_INVALID_PARAMETER, 0};
  const auto* request = static_cast<const std::uint8_t*>(in);
  // Read every field of the request before anything is written: the host
  // passes one buffer as input and output.
  const std::uint16_t length = Le16(request);
  const std::uint8_t cdbLength = request[6];
  const std::uint8_t senseRoom = request[7];
  const std::uint8_t dataIn = request[8];
  const std::uint32_t transfer = Le32(request + 12);
  const std::uint32_t timeout = Le32(request + 16);
  std::uint64_t dataOffset = 0;
  std::uint8_t* directBuffer = nullptr;
  std::uint32_t senseOffset = 0;
  std::uint8_t cdb[16];
  // Both layouts agree up to byte 19. From there the direct form has an 8-byte buffer address at
  // 24, while the buffered form has a 4-byte offset at 20 that counts from the start of the
  // caller's buffer.
  if (direct) {
    directBuffer = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(Le64(request + 24)));
    senseOffset = Le32(request + 32);
    std::memcpy(cdb, request + 36, 16);
  } else {
    dataOffset = Le32(request + 20);
    senseOffset = Le32(request + 24);
    std::memcpy(cdb, request + 28, 16);
  }
  if (length != header || cdbLength == 0 || cdbLength > 16 || dataIn > 1) return {ERROR_INVALID_PARAMETER, 0};
  // Added in 64 bits: offset 0xFFFFFFF0 with 32 bytes of sense would wrap to 0x10 in 32 bits and
  // pass.
  if (static_cast<std::uint64_t>(senseOffset) + senseRoom > outSize) return {ERROR_INVALID_PARAMETER, 0};
  if (direct && transfer != 0 && directBuffer == nullptr) return {ERROR_INVALID_PARAMETER, 0};
  // Data coming in must fit the output buffer, data going out must lie within the input buffer.
  if (!direct && transfer != 0 && dataOffset + transfer > (dataIn ? outSize : inSize))
    return {ERROR_INVALID_PARAMETER, 0};

  // The target reads a data-out phase where the caller put it (a target
  // never writes to one). A data-in phase is gathered apart, cleared, and
  // only the bytes the target delivers are copied back.
  std::unique_ptr<std::uint8_t[]> gathered;
  std::uint8_t* data = nullptr;
  if (dataIn && transfer != 0) {
    // An allocation that fails becomes an error code instead of an exception. The parentheses
    // clear the buffer.
    gathered.reset(new (std::nothrow) std::uint8_t[transfer]());
    if (gathered == nullptr) return {ERROR_NOT_ENOUGH_MEMORY, 0};
    data = gathered.get();
  } else if (transfer != 0) {
    data = const_cast<std::uint8_t*>(direct ? directBuffer : request + dataOffset);
  }

  ScsiCommand command;
  command.cdb = cdb;
  command.cdbLength = cdbLength;
  command.dataIn = dataIn == 1;
  command.data = data;
  command.dataLength = transfer;
  command.timeoutSeconds = timeout;
  const ScsiOutcome outcome = target_->Execute(command);
  // Returns before anything is written to the reply, so the caller's buffer stays as it was.
  if (outcome.transportError != ERROR_SUCCESS) return {outcome.transportError, 0};
  if (outcome.neverCompletes) {
    // The port driver gives up after the request's own timeout.
    Sleep(timeout * 1000);
    return {ERROR_SEM_TIMEOUT, 0};
  }

  auto* reply = static_cast<std::uint8_t*>(out);
  // A command the target rejects still ends in ERROR_SUCCESS below; the caller has to look at this
  // status byte and the sense data.
  reply[2] = outcome.status;
  const std::size_t senseBytes = std::min<std::size_t>(senseRoom, outcome.sense.size());
  if (outcome.status != kScsiGood && senseBytes != 0)
    std::memcpy(reply + senseOffset, outcome.sense.data(), senseBytes);
  reply[7] = static_cast<std::uint8_t>(outcome.status != kScsiGood ? senseBytes : 0);
  // Never more than was asked for. If 512 bytes were requested and the target delivers 36, the
  // reply says 36 and the other 476 bytes of the caller's buffer stay untouched. Data going out is
  // reported in full.
  const std::uint32_t delivered = dataIn ? std::min(outcome.transferred, transfer) : transfer;
  PutLe32(reply + 12, delivered);
  if (dataIn && delivered != 0) std::memcpy(direct ? directBuffer : reply + dataOffset, data, delivered);
  return {ERROR_SUCCESS, outSize};
}

DeviceResult SimDisk::GeometryControl(void* out, DWORD outSize) {
  if (out == nullptr || outSize < sizeof(DISK_GEOMETRY)) return {ERROR_INSUFFICIENT_BUFFER, 0};
  const DISK_GEOMETRY g = Geometry();
  std::memcpy(out, &g, sizeof g);
  return {ERROR_SUCCESS, sizeof g};
}

DeviceResult SimDisk::GetLayout(void* out, DWORD outSize) {
  // Room for four entries is required even if the table has fewer in use.
  const DWORD needed = DriveLayoutSize(4);
  if (out == nullptr || outSize < needed) return {ERROR_INSUFFICIENT_BUFFER, 0};
  std::uint8_t mbr[kSector] = {};
  if (target_->MediaBytes() >= kSector) target_->ReadMedia(0, mbr, kSector);
  auto* layout = static_cast<std::uint8_t*>(out);
  std::memset(layout, 0, needed);
  // Without the mark the reply has signature 0 and four empty entries, and the call still
  // succeeds. A medium smaller than a sector ends up here too, since nothing was read.
  const bool valid = mbr[510] == 0x55 && mbr[511] == 0xAA;
  PutLe32(layout, 4);
  PutLe32(layout + 4, valid ? Le32(mbr + 440) : 0);
  if (valid) {
    for (int i = 0; i < 4; ++i) {
      // Entries take 16 bytes on the disk and 32 in the layout: the second one goes from byte 462
      // to byte 40. A start of sector 2048 becomes byte offset 1048576.
      const std::uint8_t* e = mbr + 446 + 16 * i;
      std::uint8_t* p = layout + 8 + 32 * i;
      const std::uint64_t start = Le32(e + 8);
      const std::uint64_t count = Le32(e + 12);
      PutLe64(p, start * kSector);
      PutLe64(p + 8, count * kSector);
      PutLe32(p + 16, static_cast<std::uint32_t>(start));
      PutLe32(p + 20, e[4] != 0 ? static_cast<std::uint32_t>(i + 1) : 0);
      p[24] = e[4];
      p[25] = e[0] == 0x80 ? 1 : 0;
      p[26] = e[4] != 0 ? 1 : 0;
    }
  }
  return {ERROR_SUCCESS, needed};
}

namespace {

// Packs a sector number into the three address bytes of a partition entry. With 255 heads and 63
// sectors, sector 2048 becomes cylinder 0, head 32, sector 33; sectors count from 1.
void Chs(std::uint64_t lba, const DISK_GEOMETRY& g, std::uint8_t* out) {
  const std::uint64_t heads = g.TracksPerCylinder;
  const std::uint64_t spt = g.SectorsPerTrack;
  std::uint64_t c = lba / (heads * spt);
  std::uint64_t h = (lba / spt) % heads;
  std::uint64_t s = lba % spt + 1;
  // The cylinder field has 10 bits. Addresses beyond it get the fixed value 1023/254/63, and the
  // 32-bit start and count in the entry carry the real position.
  if (c > 1023) {
    c = 1023;
    h = 254;
    s = 63;
  }
  out[0] = static_cast<std::uint8_t>(h);
  // Bits 8 and 9 of the cylinder go into the top of the sector byte: cylinder 1023 with sector 63
  // gives 0xFF here and 0xFF in the next byte.
  out[1] = static_cast<std::uint8_t>((s & 0x3F) | ((c >> 2) & 0xC0));
  out[2] = static_cast<std::uint8_t>(c & 0xFF);
}

}  // namespace

// Builds the new sector 0 in memory and writes it once, after all entries have passed, so a
// refused layout leaves the medium unchanged.
DeviceResult SimDisk::SetLayout(const void* in, DWORD inSize) {
  if (in == nullptr || inSize < 8) return {ERROR_INVALID_PARAMETER, 0};
  const auto* layout = static_cast<const std::uint8_t*>(in);
  const std::uint32_t count = Le32(layout);
  // The count is limited first, so the size needed is computed for at most four entries.
  if (count > 4 || inSize < DriveLayoutSize(count)) return {ERROR_INVALID_PARAMETER, 0};
  const std::uint64_t media = target_->MediaBytes();
  if (media < kSector) return {ERROR_INVALID_PARAMETER, 0};
  std::uint8_t mbr[kSector] = {};
  // Starts from the present sector so that the boot code in the first 440 bytes is kept.
  target_->ReadMedia(0, mbr, kSector);
  const DISK_GEOMETRY g = Geometry();
  PutLe32(mbr + 440, Le32(layout + 4));
  // Slots beyond the given count, and those of type 0, stay cleared; old partitions there
  // disappear.
  std::memset(mbr + 446, 0, 64);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = layout + 8 + 32 * i;
    const std::uint8_t type = p[24];
    if (type == 0) continue;
    const std::uint64_t start = Le64(p) / kSector;
    const std::uint64_t sectors = Le64(p + 8) / kSector;
    // Sector 0 holds the table itself, so no partition may start there. Start and length must fit
    // the 32-bit fields of the entry; with both so limited, the end in bytes cannot overflow 64
    // bits.
    if (start == 0 || start > 0xFFFFFFFFull || sectors > 0xFFFFFFFFull || (start + sectors) * kSector > media)
      return {ERROR_INVALID_PARAMETER, 0};
    std::uint8_t* e = mbr + 446 + 16 * i;
    e[0] = p[25] ? 0x80 : 0x00;
    Chs(start, g, e + 1);
    e[4] = type;
    // The entry stores its last sector, not the one after it, hence the minus one.
    Chs(start + sectors - 1, g, e + 5);
    PutLe32(e + 8, static_cast<std::uint32_t>(start));
    PutLe32(e + 12, static_cast<std::uint32_t>(sectors));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  const DWORD error = target_->WriteMedia(0, mbr, kSector);
  if (error != ERROR_SUCCESS) return {error, 0};
  // The write goes straight to the target and not through WriteBytes, so the bytes are counted
  // here.
  stats_.bytesWritten += kSector;
  ++stats_.layoutChanges;
  return {ERROR_SUCCESS, 0};
}

DeviceResult SimDisk::DeleteLayout() {
  if (target_->MediaBytes() < kSector) return {ERROR_INVALID_PARAMETER, 0};
  std::uint8_t mbr[kSector] = {};
  target_->ReadMedia(0, mbr, kSector);
  // Clears the disk signature, the four entries and the closing mark but keeps the boot code.
  // Without the mark, VolumeExtent makes the volume span the whole medium again.
  std::memset(mbr + 440, 0, kSector - 440);
  const DWORD error = target_->WriteMedia(0, mbr, kSector);
  if (error != ERROR_SUCCESS) return {error, 0};
  stats_.bytesWritten += kSector;
  ++stats_.layoutChanges;
  return {ERROR_SUCCESS, 0};
}

DeviceResult SimDisk::Lock(const void* owner) {
  std::lock_guard guard(lockMutex_);
  // Counts attempts, refused ones included.
  ++stats_.locks;
  // The owner may lock again, but locks do not nest: a single Unlock frees the disk. Any other
  // handle is refused until then.
  if (busy_ || target_->VolumeBusy() || (lockOwner_ != nullptr && lockOwner_ != owner))
    return {ERROR_ACCESS_DENIED, 0};
  lockOwner_ = owner;
  return {ERROR_SUCCESS, 0};
}

DeviceResult SimDisk::Unlock(const void* owner) {
  std::lock_guard guard(lockMutex_);
  // Also covers a disk that is not locked, as the stored owner is then null.
  if (lockOwner_ != owner) return {ERROR_NOT_LOCKED, 0};
  lockOwner_ = nullptr;
  return {ERROR_SUCCESS, 0};
}

// Changes no state and needs no lock; it succeeds unless the disk or its target is busy.
DeviceResult SimDisk::Dismount() {
  if (busy_ || target_->VolumeBusy()) return {ERROR_ACCESS_DENIED, 0};
  return {ERROR_SUCCESS, 0};
}

// Unlike Unlock, silent when the handle does not own the lock, so every closing handle can call
// it.
void SimDisk::ReleaseLock(const void* owner) {
  std::lock_guard guard(lockMutex_);
  if (lockOwner_ == owner) lockOwner_ = nullptr;
}

}  // namespace plat::sim
