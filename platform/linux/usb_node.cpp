#include "platform/linux/usb_node.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/last_error.h"

namespace plat::linux_devices {

namespace {

// One context for the process, made on first use; null when libusb cannot
// be started.
libusb_context* Context() {
  static std::once_flag once;
  static libusb_context* context = nullptr;
  std::call_once(once, [] {
    // Only devices opened by their node: no scan of the bus, no hot-plug
    // thread of libusb's own (the device set follows the bus itself).
    libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
    if (libusb_init(&context) != LIBUSB_SUCCESS) context = nullptr;
  });
  return context;
}

}  // namespace

std::string UsbNode::NodePath(const std::string& devRoot, int bus, int address) {
  char node[48];
  std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", bus, address);
  return devRoot + node;
}

DWORD UsbNode::Open(const std::string& devRoot, int bus, int address, std::unique_ptr<UsbNode>* node) {
  node->reset();
  if (bus <= 0 || bus > 999 || address <= 0 || address > 999) return ERROR_FILE_NOT_FOUND;
  const int fd = ::open(NodePath(devRoot, bus, address).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENODEV || errno == ENXIO ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
  libusb_context* context = Context();
  libusb_device_handle* handle = nullptr;
  const int r = context ? libusb_wrap_sys_device(context, static_cast<intptr_t>(fd), &handle) : LIBUSB_ERROR_OTHER;
  if (r != LIBUSB_SUCCESS || handle == nullptr) {
    ::close(fd);
    return ErrorFromLibusb(r);
  }
  node->reset(new UsbNode(fd, handle));
  return ERROR_SUCCESS;
}

UsbNode::~UsbNode() {
  libusb_close(handle_);  // leaves the node open: it is ours
  ::close(fd_);
}

DWORD ErrorFromLibusb(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return ERROR_SUCCESS;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_IO: return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_TIMEOUT: return ERROR_SEM_TIMEOUT;
    case LIBUSB_ERROR_ACCESS:
    case LIBUSB_ERROR_BUSY: return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_PIPE:
    case LIBUSB_ERROR_OVERFLOW: return ERROR_IO_DEVICE;
    case LIBUSB_ERROR_INTERRUPTED: return ERROR_OPERATION_ABORTED;
    case LIBUSB_ERROR_NO_MEM: return ERROR_NOT_ENOUGH_MEMORY;
    case LIBUSB_ERROR_INVALID_PARAM: return ERROR_INVALID_PARAMETER;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace plat::linux_devices
