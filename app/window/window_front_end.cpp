/*
 * Shows the program's message boxes and re-breaks the usage text. ShowUsage passes its text
 * through UsageLines and then ShowMessageBox, which forwards to the window if set and otherwise
 * builds the box itself. Both pointers may be null and are tested before use.
 */
#include "app/window/window_front_end.h"

#include <algorithm>
#include <vector>

#include "app/st_resource.h"
#include "app/window/dialog_parts.h"
#include "app/window/instance_channel.h"
#include "core/string_ids.h"

void WindowFrontEnd::ShowMessageBox(int kind, const std::wstring& text, const std::wstring& details) {
  if (window != nullptr) {
    window->ShowMessageBox(kind, text, details);
    return;
  }
  std::wstring caption;
  // Without an app or its resources the caption stays empty, but the box still appears.
  if (app != nullptr && app->Resource() != nullptr) app->Resource()->LoadText(IDS_WINDOW_TITLE, caption, false);
  ShowDialogMessageBox(nullptr, app != nullptr ? app->Resource() : nullptr, kind, caption, text, details);
}

namespace {

int Columns(const std::wstring& text) {
  int columns = 0;
  for (wchar_t c : text) columns += c >= 0x1100 ? 2 : 1;
  return columns;
}

}  // namespace

std::wstring UsageLines(const std::wstring& text) {
  static const std::wstring kIndent = L"    ";
  std::wstring out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(L'\n', start), text.size());
    const std::wstring line = text.substr(start, end - start);
    // The pieces: the text before the first " [", then each " [...]".
    std::vector<std::wstring> pieces;
    std::size_t from = 0;
    // Starting at 1 keeps a leading " [" from yielding an empty first piece.
    for (std::size_t at = line.find(L" [", 1); at != std::wstring::npos; at = line.find(L" [", at + 1)) {
      pieces.push_back(line.substr(from, at - from));
      from = at;
    }
    pieces.push_back(line.substr(from));
    std::wstring current;
    for (std::wstring piece : pieces) {
      // After 50 columns, a 10-column piece still fits; an 11-column one moves to a new line.
      // Pieces are never cut, so a very wide one still exceeds the limit.
      if (!current.empty() && Columns(current) + Columns(piece) > kUsageColumns && piece[0] == L' ') {
        out += current + L"\n";
        current = kIndent;
        piece.erase(0, 1);
      }
      current += piece;
    }
    out += current;
    // Leaving here adds no newline after the last line, yet keeps one that ends the text.
    if (end == text.size()) break;
    out += L'\n';
    start = end + 1;
  }
  return out;
}

void WindowFrontEnd::ShowUsage(const std::wstring& text) {
  ShowMessageBox(kMessageBoxInformation, UsageLines(text), L"");
}

bool WindowFrontEnd::BringOtherInstanceToFront() { return InstanceChannel::AskToBringForward(); }
