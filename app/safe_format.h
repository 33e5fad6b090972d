// Formatting with a format text that comes from a resource library, which a
// damaged or hostile library could fill with any directive. Only %s (also
// %ls, %S), %d, %i, %u, %x, %X, %c and %% are understood, each taking the
// next argument of its own kind; a directive that asks for an argument of
// another kind, or for more arguments than were given, or any other
// directive (%n, %p, %f …) is copied as it stands. Nothing is ever read
// that was not given.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

using FormatArg = std::variant<std::wstring, std::int64_t>;

std::wstring SafeFormat(const std::wstring& format, const std::vector<FormatArg>& args);

// The directives of a format text ('s' for a text, 'd' for a number, in
// order), to compare a translation's with the original's.
std::string FormatSignature(const std::wstring& format);
