// The geometry and drive-layout answers of a disk, computed from its size
// and its sector 0, as the disk driver gives them.
#include <cstring>

#include "platform/devices/disk.h"
#include "platform/devices/little_endian.h"

namespace plat::devices {

namespace {

constexpr std::uint32_t kSector = 512;

// Packs a sector number into the three address bytes of a partition entry: head, then sector (from
// 1) with cylinder bits 8 and 9 on top, then the low cylinder bits. With 255 heads of 63 sectors,
// sector 2048 gives cylinder 0, head 32, sector 33.
void Chs(std::uint64_t lba, const DISK_GEOMETRY& g, std::uint8_t* out) {
  const std::uint64_t heads = g.TracksPerCylinder;
  const std::uint64_t spt = g.SectorsPerTrack;
  std::uint64_t c = lba / (heads * spt);
  std::uint64_t h = (lba / spt) % heads;
  std::uint64_t s = lba % spt + 1;
  // The cylinder has only ten bits, so a larger address becomes a fixed maximum, bytes FE FF FF.
  // With 255 heads of 63 sectors that starts at sector 1024 * 16065 = 16450560.
  if (c > 1023) {
    c = 1023;
    h = 254;
    s = 63;
  }
  out[0] = static_cast<std::uint8_t>(h);
  out[1] = static_cast<std::uint8_t>((s & 0x3F) | ((c >> 2) & 0xC0));
  out[2] = static_cast<std::uint8_t>(c & 0xFF);
}

}  // namespace

DISK_GEOMETRY Disk::Geometry() {
  const std::uint64_t sectors = target_->MediaBytes() / kSector;
  DISK_GEOMETRY g{};
  // The translation a USB disk reports: small disks 64 heads of 32 sectors,
  // larger ones 255 heads of 63 sectors.
  const bool small = sectors < 2 * 1024 * 1024;  // below 1 GiB
  g.TracksPerCylinder = small ? 64 : 255;
  g.SectorsPerTrack = small ? 32 : 63;
  g.BytesPerSector = kSector;
  g.MediaType = identity_.removable ? RemovableMedia : FixedMedia;
  // The division drops a partial last cylinder: 1000000 sectors at 64 * 32 = 2048 per cylinder
  // give 488, leaving 576 sectors outside the geometry.
  g.Cylinders.QuadPart = static_cast<LONGLONG>(sectors / (g.TracksPerCylinder * g.SectorsPerTrack));
  return g;
}

// The whole medium is the answer set first, so each early return below leaves the volume starting
// at byte 0. Only the first partition entry is considered.
void Disk::VolumeExtent(std::uint64_t* firstByte, std::uint64_t* bytes) {
  const std::uint64_t media = target_->MediaBytes();
  *firstByte = 0;
  *bytes = media;
  std::uint8_t mbr[kSector];
  if (media < kSector || target_->ReadMedia(0, mbr, kSector) != ERROR_SUCCESS) return;
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return;
  const std::uint8_t* entry = mbr + 446;
  const std::uint8_t boot = entry[0];
  const std::uint8_t type = entry[4];
  const std::uint64_t start = Le32(entry + 8);
  const std::uint64_t count = Le32(entry + 12);
  // A valid first entry: a type, a sane boot flag, inside the disk.
  if (type == 0 || (boot != 0 && boot != 0x80) || start == 0 || count == 0) return;
  // Both values come from 32-bit fields but are held in 64 bits, so neither the sum nor the
  // product can overflow. A partition ending exactly at the end of the medium passes.
  if ((start + count) * kSector > media) return;
  *firstByte = start * kSector;
  *bytes = count * kSector;
}

DeviceResult Disk::GeometryControl(void* out, DWORD outSize) {
  if (out == nullptr || outSize < sizeof(DISK_GEOMETRY)) return {ERROR_INSUFFICIENT_BUFFER, 0};
  const DISK_GEOMETRY g = Geometry();
  std::memcpy(out, &g, sizeof g);
  return {ERROR_SUCCESS, sizeof g};
}

DeviceResult Disk::GetLayout(void* out, DWORD outSize) {
  const DWORD needed = DriveLayoutSize(4);
  if (out == nullptr || outSize < needed) return {ERROR_INSUFFICIENT_BUFFER, 0};
  // The zero fill matters when the medium is smaller than a sector: no signature is found, and the
  // reply still has four entries, all empty.
  std::uint8_t mbr[kSector] = {};
  if (target_->MediaBytes() >= kSector) target_->ReadMedia(0, mbr, kSector);
  auto* layout = static_cast<std::uint8_t*>(out);
  std::memset(layout, 0, needed);
  const bool valid = mbr[510] == 0x55 && mbr[511] == 0xAA;
  PutLe32(layout, 4);
  PutLe32(layout + 4, valid ? Le32(mbr + 440) : 0);
  if (valid) {
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t* e = mbr + 446 + 16 * i;
      // Reply entries are 32 bytes each after an 8-byte header, against 16 bytes each in the
      // sector. A start of 2048 sectors becomes byte offset 1048576.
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

DeviceResult Disk::SetLayout(const void* in, DWORD inSize) {
  if (in == nullptr || inSize < 8) return {ERROR_INVALID_PARAMETER, 0};
  const auto* layout = static_cast<const std::uint8_t*>(in);
  const std::uint32_t count = Le32(layout);
  // The limit of 4 matches the slots in the sector and also bounds the loop below, which writes at
  // 446 + 16 * i.
  if (count > 4 || inSize < DriveLayoutSize(count)) return {ERROR_INVALID_PARAMETER, 0};
  const std::uint64_t media = target_->MediaBytes();
  if (media < kSector) return {ERROR_INVALID_PARAMETER, 0};
  std::uint8_t mbr[kSector] = {};
  target_->ReadMedia(0, mbr, kSector);
  const DISK_GEOMETRY g = Geometry();
  PutLe32(mbr + 440, Le32(layout + 4));
  // Clearing all 64 bytes empties the slots that the request leaves out or gives type 0.
  std::memset(mbr + 446, 0, 64);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = layout + 8 + 32 * i;
    const std::uint8_t type = p[24];
    if (type == 0) continue;
    const std::uint64_t start = Le64(p) / kSector;
    const std::uint64_t sectors = Le64(p + 8) / kSector;
    // The 32-bit limits are tested before the multiplication, which therefore cannot overflow. A
    // refusal here comes before WriteMedia, so the table on the disk is unchanged.
    if (start == 0 || start > 0xFFFFFFFFull || sectors > 0xFFFFFFFFull || (start + sectors) * kSector > media)
      return {ERROR_INVALID_PARAMETER, 0};
    std::uint8_t* e = mbr + 446 + 16 * i;
    e[0] = p[25] ? 0x80 : 0x00;
    Chs(start, g, e + 1);
    e[4] = type;
    // The entry stores its last sector, not the one after it. Since start is at least 1, the
    // subtraction cannot wrap even for a length of 0.
    Chs(start + sectors - 1, g, e + 5);
    PutLe32(e + 8, static_cast<std::uint32_t>(start));
    PutLe32(e + 12, static_cast<std::uint32_t>(sectors));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  const DWORD error = target_->WriteMedia(0, mbr, kSector);
  if (error != ERROR_SUCCESS) return {error, 0};
  stats_.bytesWritten += kSector;
  ++stats_.layoutChanges;
  return {ERROR_SUCCESS, 0};
}

DeviceResult Disk::DeleteLayout() {
  if (target_->MediaBytes() < kSector) return {ERROR_INVALID_PARAMETER, 0};
  std::uint8_t mbr[kSector] = {};
  target_->ReadMedia(0, mbr, kSector);
  // Clears the disk signature, the four entries and the 55 AA mark, 72 bytes in all. Without the
  // mark, VolumeExtent falls back to the whole medium.
  std::memset(mbr + 440, 0, kSector - 440);
  const DWORD error = target_->WriteMedia(0, mbr, kSector);
  if (error != ERROR_SUCCESS) return {error, 0};
  stats_.bytesWritten += kSector;
  ++stats_.layoutChanges;
  return {ERROR_SUCCESS, 0};
}

}  // namespace plat::devices
