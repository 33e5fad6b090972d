#include "core/component_header.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/files.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One "%u" conversion as the C library performs it: white space skipped, an
// optional sign, decimal digits accumulated as strtoul does (saturating at
// the largest unsigned long), the result taken as unsigned int. Answers
// false, without moving, when no digit follows.
bool ScanUnsigned(std::string_view text, std::size_t& pos, std::uint32_t& out, bool& atEnd) {
  std::size_t i = pos;
  while (i < text.size() && IsSpace(text[i])) ++i;
  atEnd = i >= text.size();
  if (atEnd) return false;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  bool saturated = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (!saturated && value > (kMax - digit) / 10) saturated = true;
    if (!saturated) value = value * 10 + digit;
    ++i;
  }
  if (saturated) {
    value = kMax;
  } else if (negative) {
    value = 0 - value;
  }
  out = static_cast<std::uint32_t>(value);
  pos = i;
  return true;
}

}  // namespace

HeaderLineKind ParseVersionLine(std::string_view line, CStVersionInfo& product,
                                CStVersionInfo& component) {
  // The line is text: it ends at a NUL byte, as in the C library's buffer.
  const std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);

  CStVersionInfo* target = nullptr;
  HeaderLineKind kind = HeaderLineKind::kOther;
  std::size_t pos = line.find(kProductVersionLabel);
  if (pos != std::string_view::npos) {
    target = &product;
    kind = HeaderLineKind::kProduct;
    pos += std::strlen(kProductVersionLabel);
  } else {
    pos = line.find(kComponentVersionLabel);
    if (pos == std::string_view::npos) return HeaderLineKind::kOther;
    target = &component;
    kind = HeaderLineKind::kComponent;
    pos += std::strlen(kComponentVersionLabel);
  }

  const std::string_view numbers = line.substr(pos);
  std::uint32_t values[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at >= numbers.size() || numbers[at] != '.') break;
      ++at;
    }
    bool atEnd = false;
    if (!ScanUnsigned(numbers, at, values[i], atEnd)) {
      // Input ending before the first conversion is the scan's end-of-input.
      if (i == 0 && atEnd) return HeaderLineKind::kOther;
      break;
    }
  }
  target->SetMajor(values[0]);
  target->SetMinor(values[1]);
  target->SetRevision(values[2]);
  return kind;
}

namespace {

enum class LineRead { kLine, kEnd, kFailed };

// Reads one line as text mode does (CR LF read as LF) into line, without its
// line feed. kEnd: nothing could be read. kFailed: longer than the limit.
LineRead ReadHeaderLine(std::FILE* file, std::string& line) {
  line.clear();
  for (;;) {
    int c = std::fgetc(file);
    if (c == EOF) return line.empty() ? LineRead::kEnd : LineRead::kLine;
    if (c == '\r') {
      const int next = std::fgetc(file);
      if (next == '\n') return LineRead::kLine;
      if (next != EOF) std::ungetc(next, file);
    }
    if (c == '\n') return LineRead::kLine;
    if (line.size() >= kHeaderLineMax) return LineRead::kFailed;
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace

StStatus ParseComponentHeader(const std::string& path, CStVersionInfo& product,
                              CStVersionInfo& component, HeaderState& state) {
  std::FILE* file = plat::OpenStdioFile(path, "rb");
  if (file == nullptr) return ST_ERR_FILE_OPEN;
  state = HeaderState::kNoHeader;
  bool productSeen = false;
  bool componentSeen = false;
  StStatus result = ST_OK;
  std::string line;
  line.reserve(kHeaderLineMax + 1);
  for (;;) {
    const LineRead read = ReadHeaderLine(file, line);
    if (read == LineRead::kEnd) {
      // An empty file: its first read fails. Later, the end of the file.
      if (!productSeen && !componentSeen && std::ftell(file) == 0) result = ST_ERR_FILE_READ;
      break;
    }
    if (read == LineRead::kFailed) {
      result = ST_ERR_FILE_READ;
      break;
    }
    switch (ParseVersionLine(line, product, component)) {
      case HeaderLineKind::kProduct:
        state = HeaderState::kProductOnly;
        productSeen = true;
        break;
      case HeaderLineKind::kComponent:
        state = HeaderState::kComponentOnly;
        componentSeen = true;
        break;
      case HeaderLineKind::kOther:
        break;
    }
    if (productSeen && componentSeen) {
      state = HeaderState::kComplete;
      result = ST_OK;
      break;
    }
  }
  std::fclose(file);
  return result;
}
