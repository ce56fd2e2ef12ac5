// The Windows calls the system makes: the millisecond tick counter, message
// boxes, the size of the primary screen, the named mutex, finding the
// running copy's window and bringing it to the front, and the program's
// entry WinMain.
#pragma once

#ifdef _WIN32

// Without the printer header, whose SetPort macro would rename the serial
// component's SetPort.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The system's texts are code page 932 bytes, which MessageBoxA would read
// in the PC's ANSI code page; the class library shows them legibly
// whatever that is.
int MessageBoxCp932(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
#define MessageBoxA MessageBoxCp932

// Creates the mutex when it finds none and then returns null, holding it
// for the life of the process, so that the CreateMutexA that follows only
// opens it again: of two copies started at the same instant, the one whose
// creation finds the mutex existing gets a handle, as if it had opened it.
HANDLE OpenMutexGuarded(DWORD access, BOOL inherit, LPCSTR name);
#define OpenMutexA OpenMutexGuarded

#else

#include <functional>
#include <string>

#include "linux/WindowsLinux.h"

// Replaces the display of message boxes (tests record them and answer OK);
// an empty presenter restores the real boxes. The texts are the caller's
// code page 932 bytes.
using TMessageBoxPresenter = std::function<int(const std::string& text, const std::string& caption, UINT type)>;
void SetMessageBoxPresenter(TMessageBoxPresenter presenter);

#endif
