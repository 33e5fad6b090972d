// Texts between the program (wide strings, as the device library and the
// resources hold them) and wxWidgets.
#pragma once

#include <wx/string.h>

#include <string>

inline wxString ToWx(const std::wstring& text) { return wxString(text.c_str()); }
std::wstring FromWx(const wxString& text);
