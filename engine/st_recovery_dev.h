// The player in the chip's recovery mode: it is not a disk but a device
// "\\.\StMp3RecDevice<n>" that takes the USB mass-storage firmware image as
// a stream of writes of at most 4096 bytes, after which the player starts
// that image and comes back as a disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/st_device.h"
#include "platform/win_types.h"

class CStFwComponent;
class CStProgress;

class CStRecoveryDev : public CStDevice {
 public:
  static constexpr std::uint32_t kChunkSize = 4096;
  static constexpr int kDeviceNames = 100;
  static constexpr plat::DWORD kWriteTimeoutMs = 1000;

  CStRecoveryDev(CStDeviceOwner* updater, std::string name = "CStRecoveryDev");
  ~CStRecoveryDev() override;
  CStRecoveryDev(const CStRecoveryDev&) = delete;
  CStRecoveryDev& operator=(const CStRecoveryDev&) = delete;

  // Finds the first recovery device that opens, loads the image from the
  // family-129 folder and creates the completion event.
  StStatus Open();
  // Sends the image; the handle is closed when the last chunk has gone.
  StStatus Download(CStProgress* progress);
  StStatus Close();

  const std::wstring& GetDevicePath() const { return devicePath_; }

 private:
  // The request record handed to WriteFileEx; the completion routine finds
  // the expected count and leaves the result through it.
  struct Request {
    plat::OVERLAPPED overlapped;
    plat::DWORD expected;
    plat::DWORD reported;
  };
  static void OnWriteComplete(plat::DWORD error, plat::DWORD transferred,
                                  plat::LPOVERLAPPED overlapped);
  StStatus WriteChunk(const std::uint8_t* buffer, std::uint32_t length);
  StStatus Fail(StStatus code, plat::DWORD systemError);

  plat::HANDLE handle_;
  std::unique_ptr<CStFwComponent> component_;
  Request request_{};
  std::wstring devicePath_;
};
