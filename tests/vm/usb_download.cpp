// kivo-vm-usb: sends a boot image to the player's recovery-mode device
// through usbfs, the way a host without a driver for it would: the image in
// bulk OUT transfers of at most 4096 bytes on endpoint 0x01. A test tool of
// the virtual machine check, linked statically to run in the bare guest; it
// makes its own image (the chip's boot header "KVBT", the length, the
// CRC-32 of what follows the header) of BYTES bytes in all.
//
//   kivo-vm-usb /dev/bus/usb/BBB/DDD BYTES   prints "sent N bytes in K writes"
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kEndpoint = 0x01;
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kHeader = 16;

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kivo-vm-usb /dev/bus/usb/BBB/DDD BYTES\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long total = std::strtoul(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || total <= kHeader || total > (1u << 24)) {
    std::fprintf(stderr, "kivo-vm-usb: BYTES from 17 to 16777216\n");
    return 2;
  }
  std::vector<std::uint8_t> image(total);
  for (std::size_t i = kHeader; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
  std::memcpy(image.data(), "KVBT", 4);
  PutLe32(image.data() + 4, static_cast<std::uint32_t>(total));
  PutLe32(image.data() + 8, static_cast<std::uint32_t>(
                                ::crc32(0L, image.data() + kHeader, static_cast<uInt>(total - kHeader))));

  const int fd = ::open(argv[1], O_RDWR);
  if (fd < 0) {
    std::perror("kivo-vm-usb: open");
    return 1;
  }
  unsigned interface = 0;
  if (::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0) {
    std::perror("kivo-vm-usb: claim interface 0");
    ::close(fd);
    return 1;
  }
  std::size_t sent = 0;
  int writes = 0;
  while (sent < image.size()) {
    const std::size_t n = std::min(kChunk, image.size() - sent);
    usbdevfs_bulktransfer transfer{};
    transfer.ep = kEndpoint;
    transfer.len = static_cast<unsigned>(n);
    transfer.timeout = 5000;  // ms
    transfer.data = image.data() + sent;
    const int done = ::ioctl(fd, USBDEVFS_BULK, &transfer);
    if (done != static_cast<int>(n)) {
      std::fprintf(stderr, "kivo-vm-usb: write %d of %zu bytes: %s (%d)\n", writes + 1, n,
                   done < 0 ? std::strerror(errno) : "short", done);
      ::close(fd);
      return 1;
    }
    sent += n;
    ++writes;
  }
  // The device restarts as soon as it holds the image; releasing may find it gone.
  ::ioctl(fd, USBDEVFS_RELEASEINTERFACE, &interface);
  ::close(fd);
  std::printf("sent %zu bytes in %d writes\n", sent, writes);
  return 0;
}
