// What every transport does the same way when it looks for the player and
// reports a failed request: the recognition by INQUIRY, the family the
// player names, the command-set probe, and the text of stored sense data.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"
#include "core/st_byte_array.h"

class CStDeviceOwner;
class CStScsi;

// Sends a standard INQUIRY of 36 bytes through the transport into data
// (zeroed first) and compares product, then vendor, with the configured
// identification, without regard to case; a failed INQUIRY is no match, and
// a disk that does not match is sent nothing more. A match is asked the
// longer INQUIRY (96 bytes) for the rest of data, whose bytes from 36 on stay
// zero when that one fails.
bool InquiryNamesPlayer(CStScsi& transport, std::uint8_t (&data)[96]);

// The updater family the player names, in the order every transport asks:
// INQUIRY bytes 44-45 (its INQUIRY data, as InquiryNamesPlayer read them),
// then the family of its identity property list. 128 or 129; 0 when neither
// names one of them (the caller then goes by the command-set probe).
std::int32_t NamedUpdaterFamily(CStScsi& transport, const std::uint8_t (&inquiry)[96]);

// A family written as a decimal integer (a property list's "UpdaterFamilyID"):
// leading white space and a sign are allowed; no number, or one beyond 32
// bits, is 0. KnownUpdaterFamily: 128 or 129.
std::int32_t DecimalFamily(const std::string& text);
bool KnownUpdaterFamily(std::int32_t family);

// The command-set probe: a boolean media-information request with variant
// 17, then 16; the variant that worked stays with the owner (17 when both
// fail). answer (when given) receives the player's boolean answer.
StStatus ProbePlayerCommandSet(CStScsi& transport, bool* answer = nullptr);

// The error record's text for sense data: the device error text for
// vendor-specific sense that carries a device error code (either format),
// with the dump of the sense bytes when the resource manager has none;
// otherwise the dump. Empty without sense.
std::wstring SenseTextOf(const CStDeviceOwner* owner, const CStByteArray* sense);
