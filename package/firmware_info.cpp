/*
 * Tears down the linked list of package records and holds two stateless conversions: packed build
 * number to version text, and decimal text to integer. Neither conversion reports an error; odd
 * input still yields a result.
 */
#include "package/firmware_info.h"

#include <climits>
#include <cstdio>

CFirmwareInfo::~CFirmwareInfo() {
  CFirmwareInfo* rest = next;
  next = nullptr;
  while (rest != nullptr) {
    CFirmwareInfo* after = rest->next;
    // Detached before deletion, so the nested destructor finds no successor and the call depth
    // stays at one.
    rest->next = nullptr;
    delete rest;
    rest = after;
  }
}

std::string FormatBuildVersion(std::int32_t buildID) {
  const auto id = static_cast<std::uint32_t>(buildID);
  const unsigned b3 = (id >> 24) & 0xFF, b2 = (id >> 16) & 0xFF, b1 = (id >> 8) & 0xFF, b0 = id & 0xFF;
  char text[64];
  int n = 0;
  // Each nibble prints as a decimal number: 0x12 gives "12", but 0x1A gives "110".
  if ((b3 >> 4) == 0) {
    n = std::snprintf(text, sizeof text, "%u", b3 & 0xF);
  } else {
    n = std::snprintf(text, sizeof text, "%u%u", b3 >> 4, b3 & 0xF);
  }
  if ((b2 & 0xF) != 0) {
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ".%u.%u", b2 >> 4, b2 & 0xF);
  } else {
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ".%u", b2 >> 4);
  }
  // A zero low byte drops the stage too: 0x01156003 gives "1.1.5b3", 0x01156000 just "1.1.5".
  if (b0 != 0) {
    // An unknown stage byte (no package has one) reads as "r", a revision.
    const char* stage = b1 == 0x20 ? "d" : b1 == 0x40 ? "a" : b1 == 0x60 ? "b" : b1 == 0x80 ? "fc" : "r";
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%s%u", stage, b0);
  }
  return text;
}

std::int32_t DescriptorInteger(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping at every digit keeps the multiplication from overflowing; the limit is INT_MAX + 1
    // so that "-2147483648" still reaches INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<std::int32_t>(value);
}
