// kivo-vm-sg: sends the player's vendor commands to a SCSI generic node with
// SG_IO and prints what came back. A test tool of the virtual machine check:
// it runs inside the guest, linked statically, and carries its own command
// blocks so that it shares nothing with the program under test.
//
//   kivo-vm-sg NODE chip-revision   prints "chip-revision N"
//   kivo-vm-sg NODE media-size      prints "media-size BYTES"
//   kivo-vm-sg NODE chip-reset      prints "chip-reset sent"
// Exit status 0 when the device answered GOOD, 1 otherwise (with the status
// and sense on standard error).
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Request {
  std::uint8_t cdb[16];
  std::uint32_t inLength;  // 0: no data phase
};

// The vendor command blocks: the receiving opcode 0xC4 or the sending 0xC5,
// the sub-command, then its fields.
constexpr Request kChipRevision{{0xC4, 0x30}, 2};
constexpr Request kMediaSize{{0xC4, 0x02, 0x01}, 8};
constexpr Request kChipReset{{0xC5, 0x31}, 0};

std::uint64_t BigEndian(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

bool Send(int fd, const Request& request, std::uint8_t* data) {
  std::uint8_t cdb[16];
  std::memcpy(cdb, request.cdb, sizeof cdb);
  std::uint8_t sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmdp = cdb;
  io.cmd_len = sizeof cdb;
  io.dxfer_direction = request.inLength != 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  io.dxferp = request.inLength != 0 ? data : nullptr;
  io.dxfer_len = request.inLength;
  io.sbp = sense;
  io.mx_sb_len = sizeof sense;
  io.timeout = 20000;  // ms
  if (::ioctl(fd, SG_IO, &io) != 0) {
    std::perror("kivo-vm-sg: SG_IO");
    return false;
  }
  if (io.status != 0 || io.host_status != 0 || io.driver_status != 0 || io.resid != 0) {
    std::fprintf(stderr, "kivo-vm-sg: status 0x%02x host 0x%02x driver 0x%02x resid %d sense", io.status,
                 io.host_status, io.driver_status, io.resid);
    for (unsigned i = 0; i < io.sb_len_wr; ++i) std::fprintf(stderr, " %02x", sense[i]);
    std::fprintf(stderr, "\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kivo-vm-sg NODE chip-revision|media-size|chip-reset\n");
    return 2;
  }
  const std::string what = argv[2];
  const Request* request = what == "chip-revision" ? &kChipRevision
                           : what == "media-size"  ? &kMediaSize
                           : what == "chip-reset"  ? &kChipReset
                                                   : nullptr;
  if (request == nullptr) {
    std::fprintf(stderr, "kivo-vm-sg: unknown request %s\n", argv[2]);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR);
  if (fd < 0) {
    std::perror("kivo-vm-sg: open");
    return 1;
  }
  std::uint8_t data[8] = {};
  const bool ok = Send(fd, *request, data);
  ::close(fd);
  if (!ok) return 1;
  if (request == &kChipRevision) std::printf("chip-revision %llu\n", static_cast<unsigned long long>(BigEndian(data, 2)));
  if (request == &kMediaSize) std::printf("media-size %llu\n", static_cast<unsigned long long>(BigEndian(data, 8)));
  if (request == &kChipReset) std::printf("chip-reset sent\n");
  return 0;
}
