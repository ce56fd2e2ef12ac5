// The Windows calls the system makes: the millisecond tick counter, message
// boxes, the size of the primary screen, the named mutex, finding the
// running copy's window and bringing it to the front, and the program's
// entry WinMain.
#pragma once

#include <functional>
#include <string>

#ifdef _WIN32
// Without the printer header, whose SetPort macro would rename the serial
// component's SetPort.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "linux/WindowsLinux.h"
#endif

// Replaces the display of message boxes (tests record them and answer OK);
// an empty presenter restores the real boxes. The texts are the caller's
// code page 932 bytes.
using TMessageBoxPresenter = std::function<int(const std::string& text, const std::string& caption, UINT type)>;
void SetMessageBoxPresenter(TMessageBoxPresenter presenter);
