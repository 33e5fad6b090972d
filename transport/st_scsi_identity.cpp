// The player's identification pages, read the same way on every
// transport: each transport supplies only the INQUIRY of one page.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "transport/st_scsi.h"

namespace {

// Low byte first: the bytes 56 34 12 (hex) give 0x123456.
std::uint32_t Le24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16);
}

}  // namespace

// Skips 8 bytes, the page header and the header of its first designator, and takes the nine that
// follow. out is cleared only after the page has been read, so a failed read leaves it untouched.
bool CStScsi::ReadDeviceIdentifier(std::uint8_t* out, std::uint32_t size) {
  if (out == nullptr || size < 9) return false;
  std::uint8_t page[255];
  if (!ReadPage(0x83, page, sizeof page)) return false;
  std::memset(out, 0, size);
  std::memcpy(out, page + 8, 9);
  return true;
}

bool CStScsi::ReadSerialNumber(std::uint8_t* out, std::uint32_t size) {
  if (out == nullptr || size < 18) return false;
  std::uint8_t page[255];
  if (!ReadPage(0x80, page, sizeof page)) return false;
  std::memset(out, 0, size);
  std::memcpy(out, page + 4, 18);
  return true;
}

bool CStScsi::ReadIdentityNumbers(std::uint32_t* first, std::uint32_t* second, std::uint32_t* third) {
  if (first == nullptr || second == nullptr || third == nullptr) return false;
  std::uint8_t page[255];
  if (!ReadPage(0x81, page, sizeof page)) return false;
  *first = Le24(page + 45);
  *second = Le24(page + 42);
  *third = Le24(page + 48);
  return true;
}

// Returns ST_OK even when nothing could be read; callers test buffer, which stays null unless
// every listed page arrived.
StStatus CStScsi::ReadIdentityPlist(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& length) {
  buffer.reset();
  length = 0;
  std::uint8_t page[512];
  if (!ReadPage(0xC0, page, sizeof page) || page[1] != 0xC0) return ST_OK;
  const std::uint32_t n = page[3];
  // Copied out because page is reused below for each listed page.
  const std::vector<std::uint8_t> pages(page + 4, page + 4 + n);
  // A payload is at most 255 bytes, so 256 per page suffices, and the zero-filled extra byte ends
  // the text. Payloads of 200 and 50 give used = 250 and length = 251.
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[n * 256 + 1]());
  if (!block) return ST_OK;
  std::uint32_t used = 0;
  for (std::uint8_t number : pages) {
    if (!ReadPage(number, page, sizeof page) || page[1] != number) return ST_OK;
    const std::uint32_t payload = page[3];  // at most 255: inside the page and the block
    std::memcpy(block.get() + used, page + 4, payload);
    used += payload;
  }
  buffer = std::move(block);
  length = used + 1;
  return ST_OK;
}
