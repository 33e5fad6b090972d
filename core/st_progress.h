// The one channel through which device code tells the user interface what it
// is doing: numbered messages, a pump that keeps the interface alive while
// the device works, and the step range of a restore. The main dialog is the
// implementation; device code reaches it through its owner (CStDeviceOwner).
#pragma once

#include <cstdint>

#include "core/progress_types.h"

class CStProgress {
 public:
  explicit CStProgress(const char* name = "CStProgress");
  virtual ~CStProgress() = default;

  virtual void SetRange(std::int32_t steps) = 0;
  // For the per-drive base types 6, 17 and 33 the low 8 bits of the drive
  // index are added to the type; then ShowMessage.
  virtual void ShowDriveMessage(std::int32_t type, std::int32_t argument, std::uint32_t driveIndex);
  // Announces an operation; advances the progress bar by one step.
  virtual void ShowMessage(std::int32_t type, std::int32_t argument) = 0;
  // Keeps the user interface alive (dispatches pending window messages).
  virtual void Pump(std::int32_t unused) = 0;
  virtual void Step() = 0;
  // Bytes that went to the player (written) or came back from it (read)
  // in the data phase of the last command: firmware drive sectors and the
  // data drive's sectors. For the display of bytes, rate and time left.
  virtual void Moved(std::uint64_t written, std::uint64_t read) {
    (void)written;
    (void)read;
  }
  // The bytes that the media phase moves from here to its end, written and
  // read back together (the units of Moved), as the player's drive table
  // tells them: sent once a rewrite attempt has allocated the drives,
  // before its first sector is written, and again when the formatter has
  // measured the data drive. The listener's total is what has moved so far
  // plus this, so a retried attempt adds to it and nothing moved is lost.
  virtual void PlanBytes(std::uint64_t remaining) { (void)remaining; }
  // Begin runs a restore's first phase in the implementation; the base only
  // marks the listener active.
  virtual std::int32_t Begin();
  virtual void End();

  bool IsActive() const { return active_ != 0; }

 protected:
  std::int32_t range_ = 0;
  std::int32_t messageArgument_ = 0;
  std::int32_t messageType_ = 0;
  std::int32_t active_ = 0;
};
