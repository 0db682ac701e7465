// The Windows API of the window's own view (ui/win32/): the windows, messages, drawing and the
// common dialogs. The view speaks to the system's window toolkit in every line, so it takes the
// system's declarations from here, the one place outside platform/windows/ reaches them through.
#pragma once

#include <windows.h>
// after windows.h, which WIN32_LEAN_AND_MEAN keeps from including it
#include <commdlg.h>
#include <cderr.h>
