// The text header of a firmware component file:
//
//   Product Version: 000.000.019<CR><LF>
//   Component Version: 115.003.000<CR><LF>
//   <0x1A>STMP<payload…>
//
// The two lines may come in either order, among other lines shorter than 80
// characters; the marker ends the header. A file without either line has no
// header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/st_version_info.h"

enum class HeaderLineKind { kOther, kProduct, kComponent };

enum class HeaderState { kNoHeader, kProductOnly, kComponentOnly, kComplete };

inline constexpr const char* kProductVersionLabel = "Product Version:";
inline constexpr const char* kComponentVersionLabel = "Component Version:";
inline constexpr std::uint8_t kComponentMarker[5] = {0x1A, 'S', 'T', 'M', 'P'};
// Lines of the header hold at most this many characters (the line feed
// excluded; a carriage return before it, as text mode reads it, too).
inline constexpr std::size_t kHeaderLineMax = 79;

// One header line (without its line feed). A line with the product label
// anywhere fills product, else one with the component label fills component:
// three numbers read in the manner of "%u.%u.%u", truncated to 16 bits, those
// the scan could not convert stored as 0. A label with no number text after
// it is kOther and changes nothing.
HeaderLineKind ParseVersionLine(std::string_view line, CStVersionInfo& product,
                                CStVersionInfo& component);

// Reads the header lines of the file at path (either separator). Returns
// ST_ERR_FILE_OPEN when it cannot be opened, ST_ERR_FILE_READ when a read
// fails (nothing read, or a line longer than kHeaderLineMax), else ST_OK.
// state ends as the last line kind seen; kComplete stops the reading.
StStatus ParseComponentHeader(const std::string& path, CStVersionInfo& product,
                              CStVersionInfo& component, HeaderState& state);
