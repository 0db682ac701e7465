// The gauge and the label as windows of their own (classes "TGauge" and "TLabel").
//
// The gauge keeps its value in a GaugeModel and is drawn as the Linux window draws it: a one-pixel
// black frame, a white inner area, the blue bar from its left edge and the percentage centred,
// drawn by inverting what lies beneath it (yellow over the bar, black over white). Each picture
// is made off-screen and copied in one step; a change of Progress that changes the percentage
// repaints it at once, while it is visible.
//
// The label shows one text centred at the top of its box in the window colour, an ampersand
// marking an access character, tabs expanded, clipped to the box. A new text shows at the next
// paint cycle; setting the text already shown does nothing.
#pragma once

#include "platform/windows/window_api.h"

#include <string>

#include "ui/logic/gauge_model.h"
#include "ui/logic/window_design.h"

namespace corvell::win32 {

void RegisterControlClasses(HINSTANCE instance);

HWND CreateGauge(HWND parent, const design::Rect& place, HFONT font, HINSTANCE instance);
GaugeModel& GaugeOf(HWND gauge);
void SetGaugeProgress(HWND gauge, int value);

HWND CreateLabel(HWND parent, const design::Rect& place, const std::wstring& caption, HFONT font,
                 HINSTANCE instance);
void SetLabelCaption(HWND label, const std::wstring& caption);

// Centres the top-level window `window` on `owner` when that is visible, inside the screen's work
// area: the dialogs and message boxes of the program come up over its window, not in the middle
// of the screen.
void CentreOn(HWND window, HWND owner);

// MessageBoxW with the box centred on `owner`.
int CentredMessageBox(HWND owner, const std::wstring& text, const wchar_t* caption, UINT flags);

}  // namespace corvell::win32
