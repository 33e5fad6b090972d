#include "updater/progress_messages.h"

ProgressTextRef ProgressTextFor(std::int32_t type) {
  if (type >= 7 && type <= 16) return {171, type - 6};
  if (type >= 18 && type <= 27) return {196, type - 17};
  if (type >= 34 && type <= 44) return {static_cast<std::uint32_t>(type + 150), -1};
  switch (type) {
    case 2: return {163, -1};
    case 3: return {164, -1};
    case 4: return {173, -1};
    case 5: return {166, -1};
    case 28: return {138, -1};
    case 29: return {167, -1};
    case 30: return {181, -1};
    case 31: return {182, -1};
    case 32: return {183, -1};
    case 45: return {165, -1};
    case 46: return {172, -1};
    case 47: return {218, -1};
    case 48: return {168, -1};
    case 49: return {169, -1};
    default: return {0, -1};  // 1, 6, 17, 33 and everything unknown
  }
}

bool ProgressFillsBar(std::int32_t type) { return type == 48 || type == 49; }
