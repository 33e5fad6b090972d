/*
 * Turns per-drive messages into plain ones for ShowMessage and keeps the active flag.
 */
#include "core/st_progress.h"

CStProgress::CStProgress(const char*) {}

void CStProgress::ShowDriveMessage(std::int32_t type, std::int32_t argument,
                                   std::uint32_t driveIndex) {
  // Type 17 with index 3 becomes 20; other types ignore the index.
  if (type == kProgressEraseDriveBase || type == kProgressWriteDriveBase || type == kProgressWriteFatBase) type += static_cast<std::int32_t>(driveIndex & 0xFFu);
  ShowMessage(type, argument);
}

std::int32_t CStProgress::Begin() {
  active_ = 1;
  return 0;
}

void CStProgress::End() { active_ = 0; }
