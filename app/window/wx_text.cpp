/*
 * Copies a wxWidgets string into a standard wide string.
 */
#include "app/window/wx_text.h"

std::wstring FromWx(const wxString& text) { return text.ToStdWstring(); }
