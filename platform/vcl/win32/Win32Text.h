// The system's texts in the windows of controls, through Windows' W
// functions.
#pragma once

#include <windows.h>

#include "System.h"
#include "Win32Codec.h"

AnsiString TextOf(HWND window);
void SetText(HWND window, const AnsiString& text);
