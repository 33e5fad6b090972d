/*
 * Fills the owning array with default version objects at construction, so a fully built array has
 * no null elements.
 */
#include "core/st_version_info.h"

#include <new>

CStVersionInfoPtrArray::CStVersionInfoPtrArray(std::uint32_t count, std::string name)
    : CStOwningPtrArray<CStVersionInfo>(count, std::move(name)) {
  if (GetStatus() != ST_OK) return;
  for (std::uint32_t i = 0; i < GetCount(); ++i) {
    auto* version = new (std::nothrow) CStVersionInfo("CStVersionInfo");
    if (version == nullptr) {
      SetStatus(ST_ERR_GENERIC);
      // Slots from i on stay null, which the owning array's delete accepts.
      return;
    }
    SetAt(i, version);
  }
}
