// Texts between the program (wide strings, as the device library and the
// resources hold them) and wxWidgets.
#pragma once

#include <wx/string.h>

#include <string>

inline wxString ToWx(const std::wstring& text) { return wxString(text.c_str()); }
std::wstring FromWx(const wxString& text);
// The UTF-8 texts of the program's dialog templates.
inline wxString Utf8ToWx(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }
