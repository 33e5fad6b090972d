#include "platform/devices/pass_through.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/little_endian.h"
#include "platform/storage.h"
#include "platform/storage_records.h"
#include "platform/sync.h"

namespace plat::devices {

DeviceResult RunPassThrough(ScsiTarget& target, bool direct, const void* in, DWORD inSize, void* out,
                            DWORD outSize) {
  // The records of this build's width: the system refuses a record of the
  // other width, and so does this decoder.
  constexpr PassThroughLayout layout = kPassThroughLayout;
  const std::uint32_t header = layout.length;
  if (in == nullptr || out == nullptr || inSize < header || outSize < header) return {ERROR_INVALID_PARAMETER, 0};
  const auto* request = static_cast<const std::uint8_t*>(in);
  // Read every field of the request before anything is written: the host
  // passes one buffer as input and output.
  const std::uint16_t length = Le16(request);
  const std::uint8_t cdbLength = request[kPassThroughCdbLengthAt];
  const std::uint8_t senseRoom = request[kPassThroughSenseInfoLengthAt];
  const std::uint8_t dataIn = request[kPassThroughDataInAt];
  const std::uint32_t transfer = Le32(request + kPassThroughDataTransferLengthAt);
  const std::uint32_t timeout = Le32(request + kPassThroughTimeOutValueAt);
  const std::uint64_t dataField = layout.dataBufferWidth == 8 ? Le64(request + layout.dataBufferAt)
                                                              : Le32(request + layout.dataBufferAt);
  const std::uint32_t senseOffset = Le32(request + layout.senseInfoOffsetAt);
  std::uint8_t cdb[kPassThroughCdbSize];
  std::memcpy(cdb, request + layout.cdbAt, sizeof cdb);
  std::uint64_t dataOffset = 0;
  std::uint8_t* directBuffer = nullptr;
  if (direct) {
    directBuffer = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(dataField));
  } else {
    dataOffset = dataField;
  }
  if (length != header || cdbLength == 0 || cdbLength > 16 || dataIn > 1) return {ERROR_INVALID_PARAMETER, 0};
  if (static_cast<std::uint64_t>(senseOffset) + senseRoom > outSize) return {ERROR_INVALID_PARAMETER, 0};
  if (direct && transfer != 0 && directBuffer == nullptr) return {ERROR_INVALID_PARAMETER, 0};
  // The offset is as wide as a pointer: compared without a sum that could wrap.
  const std::uint64_t dataRoom = dataIn ? outSize : inSize;
  if (!direct && transfer != 0 && (dataOffset > dataRoom || transfer > dataRoom - dataOffset))
    return {ERROR_INVALID_PARAMETER, 0};

  // The target reads a data-out phase, and fills a data-in phase, where the
  // caller put it: a transfer of 64 KiB is not copied on its way. Of a
  // data-in phase only the bytes the target reports delivered count.
  std::uint8_t* data = nullptr;
  if (transfer != 0) {
    if (direct) {
      data = directBuffer;
    } else {
      data = dataIn ? static_cast<std::uint8_t*>(out) + dataOffset : const_cast<std::uint8_t*>(request + dataOffset);
    }
  }

  ScsiCommand command;
  command.cdb = cdb;
  command.cdbLength = cdbLength;
  command.dataIn = dataIn == 1;
  command.data = data;
  command.dataLength = transfer;
  command.timeoutSeconds = timeout;
  const ScsiOutcome outcome = target.Execute(command);
  if (outcome.transportError != ERROR_SUCCESS) return {outcome.transportError, 0};
  if (outcome.neverCompletes) {
    // The port driver gives up after the request's own timeout.
    Sleep(timeout * 1000);
    return {ERROR_SEM_TIMEOUT, 0};
  }

  auto* reply = static_cast<std::uint8_t*>(out);
  reply[kPassThroughScsiStatusAt] = outcome.status;
  const std::size_t senseBytes = std::min<std::size_t>(senseRoom, outcome.sense.size());
  if (outcome.status != kScsiGood && senseBytes != 0)
    std::memcpy(reply + senseOffset, outcome.sense.data(), senseBytes);
  reply[kPassThroughSenseInfoLengthAt] = static_cast<std::uint8_t>(outcome.status != kScsiGood ? senseBytes : 0);
  const std::uint32_t delivered = dataIn ? std::min(outcome.transferred, transfer) : transfer;
  PutLe32(reply + kPassThroughDataTransferLengthAt, delivered);
  return {ERROR_SUCCESS, outSize};
}

}  // namespace plat::devices
