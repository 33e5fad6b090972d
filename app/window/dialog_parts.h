// The parts of the main dialog that have classes of their own: the striped
// progress bar, the message box and the AutoPlay canceller. The dialog reaches
// each through one function here, and tests can answer the boxes.
#pragma once

// Before the toolkit, whose TRUE and FALSE macros would hide the
// platform's constants of those names.
#include "platform/win_types.h"

#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <string>

// The progress bar control of the main dialog (control 1014).
wxWindow* MakeProgressBar(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size);
void SetProgressBarRange(wxWindow* bar, std::int32_t lower, std::int32_t upper);
void SetProgressBarPosition(wxWindow* bar, std::int32_t position);
void SetProgressBarStep(wxWindow* bar, std::int32_t step);
std::int32_t ProgressBarPosition(wxWindow* bar);

class CStResource;

// A message box of a kind (kMessageBoxError, ...) with a text and details,
// owned by the window (or none), its captions and buttons from resource.
// Answers the button pressed (1: OK, 6: Yes, 7: No).
int ShowDialogMessageBox(wxWindow* owner, CStResource* resource, int kind, const std::wstring& caption,
                         const std::wstring& text, const std::wstring& details);
// Replaces the box (a test answers it without a modal loop); an empty
// function restores the real box.
using MessageBoxHandler =
    std::function<int(wxWindow*, int, const std::wstring&, const std::wstring&, const std::wstring&)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

// The AutoPlay canceller: whether this system has one, its registration
// (the cookie, 0 when not registered) and its revocation.
bool AutoplayCancelSupported();
std::uint32_t RegisterAutoplayHook();
void RevokeAutoplayHook(std::uint32_t cookie);
