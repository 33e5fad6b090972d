// A device's answer to a request: the first input byte is the SCSI status,
// the rest the sense bytes it sent, in any format or none. The reader stays
// inside them (the sanitizers tell), and what it reads is what the bytes
// say: a field it reports was sent, and the builders' sense reads back as
// it was built.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/devices/sense_data.h"
#include "transport/scsi_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t status = data[0];
  // The sense in an allocation of exactly its size, so that a read beyond
  // it is caught.
  const std::vector<std::uint8_t> bytes(data + 1, data + size);
  const std::size_t count = bytes.size();
  const plat::devices::SenseData sense = plat::devices::ReadSense(bytes);

  if (!sense.present) {
    FUZZ_CHECK(sense.key == 0 && !sense.hasCode && !sense.information && sense.responseCode == 0);
  } else {
    FUZZ_CHECK(sense.responseCode == (bytes[0] & 0x7F));
    FUZZ_CHECK(sense.responseCode >= 0x70 && sense.responseCode <= 0x73);
    FUZZ_CHECK(sense.key <= 0x0F);
    if (sense.Descriptor()) {
      FUZZ_CHECK(sense.key == (bytes[1] & 0x0F));
      if (sense.hasCode) FUZZ_CHECK(count >= 4 && sense.asc == bytes[2] && sense.ascq == bytes[3]);
      if (sense.information) FUZZ_CHECK(count >= 20);
    } else {
      FUZZ_CHECK(sense.key == (bytes[2] & 0x0F));
      if (sense.hasCode) FUZZ_CHECK(count >= 14 && sense.asc == bytes[12] && sense.ascq == bytes[13]);
      if (sense.information) FUZZ_CHECK(count >= 7 && (bytes[0] & 0x80) != 0);
    }
  }

  const ScsiAnswer answer = ClassifyAnswer(plat::ERROR_SUCCESS, status, bytes.data(), count);
  FUZZ_CHECK(answer.Good() == (status == 0));
  if (answer.kind == AnswerClass::kVendorRefusal) {
    FUZZ_CHECK(status == 2 && sense.key == 9 && sense.hasCode);
    FUZZ_CHECK(answer.DeviceErrorCode() == ((sense.asc << 8) | sense.ascq));
  }
  if (answer.VendorSense()) FUZZ_CHECK(answer.Qualifier() == kVendorSenseQualifier);

  // What was read, built again in either format, reads back the same.
  for (const bool descriptor : {false, true}) {
    const std::vector<std::uint8_t> built =
        descriptor ? plat::devices::DescriptorSense(sense.key, sense.asc, sense.ascq, sense.information)
                   : plat::devices::FixedSense(sense.key, sense.asc, sense.ascq);
    const plat::devices::SenseData again = plat::devices::ReadSense(built);
    FUZZ_CHECK(again.present && again.hasCode && again.Descriptor() == descriptor);
    FUZZ_CHECK(again.key == sense.key && again.asc == sense.asc && again.ascq == sense.ascq);
    if (descriptor) FUZZ_CHECK(again.information == sense.information);
  }
  return 0;
}
