// How a status code becomes the two texts of its message box: one row per
// code whose texts are not simply the code's message. GetErrorText looks the
// code up here; a code without a row shows its message (the unexpected-error
// text when the message table has none) and no details.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/status.h"

// The main text.
enum class ErrorMainText {
  kMessage,               // the code's message
  kString,                // the row's string
  kStringWithRecord,      // the row's string as a format, the error record's text its argument
  kMessageWithDriveFile,  // the code's message completed with the path of the drive the record names
  kSystemOrMessage,       // the system's text when the system reported an error, else the message
};

// The details text.
enum class ErrorDetails {
  kNone,
  kSystem,             // the system's text, when the system reported an error
  kMessageAndRecord,   // the code's message followed by the error record's text
  kPlayerAndRecord,    // "The player reported:" followed by the record's text (the sense)
  kPlayerOrSystem,     // as kPlayerAndRecord when the player refused a command, else kSystem
  kRecord,             // the error record's text, when the record holds this code's failure
};

struct ErrorTextRule {
  StStatus status;
  ErrorMainText text;
  std::uint32_t stringId;  // the string of kString and kStringWithRecord, else 0
  ErrorDetails details;
};

std::span<const ErrorTextRule> ErrorTextRules();

// The row of a code, or null when the code takes the plain rule.
const ErrorTextRule* FindErrorTextRule(StStatus status);
