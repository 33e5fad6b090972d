// The factory log: hex dumps written while the identity block is built, for
// production diagnostics. It is on only when the machine-wide registry value
// "EnablePerformanceLogging" under "Software\Orvex Computer, Inc.\Kivo" is a
// non-zero DWORD; its file lies beside the executable as "pref_" + name. The
// first entry of a run creates the file anew, later ones append.
#pragma once

#include <cstdint>
#include <string>

// Names the log once per run (when the preference is on).
void NameFactoryLog(const std::string& fileName);

// One entry: the formatted text (at most 1023 characters) and CR LF. Does
// nothing while the log has no name; failures are ignored.
void FactoryLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "0x%2.2X, " per byte, sixteen bytes per entry.
void FactoryHexDump(const std::uint8_t* bytes, std::int32_t count);

// The path in use (empty while unnamed), and forgetting it (tests).
std::string FactoryLogPath();
void ResetFactoryLog();
