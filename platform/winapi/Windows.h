// The Windows calls the system makes: the millisecond tick counter, message
// boxes, the size of the primary screen, the named mutex, finding the
// running copy's window and bringing it to the front, and the program's
// entry WinMain. On Windows they are Windows' own, two of them with needs of
// their own (win32/WindowsWin32.cpp); on Linux this header declares the
// stand-in on POSIX and Qt (linux/WindowsLinux.cpp).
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
// in the PC's ANSI code page; MessageBoxCp932 shows them legibly whatever
// that is.
int MessageBoxCp932(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
#define MessageBoxA MessageBoxCp932

// Creates the mutex when it finds none and then returns null, holding it
// for the life of the process, so that the CreateMutexA that follows only
// opens it again: of two copies started at the same instant, the one whose
// creation finds the mutex existing gets a handle, as if it had opened it.
HANDLE OpenMutexGuarded(DWORD access, BOOL inherit, LPCSTR name);
#define OpenMutexA OpenMutexGuarded

#else

#include <cstdint>
#include <functional>
#include <string>

using DWORD = uint32_t;
using UINT = unsigned int;
using BOOL = int;
using HWND = void*;
using HANDLE = void*;

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr int IDOK = 1;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

// Milliseconds since an arbitrary start, from a monotonic clock; wraps
// after 49.7 days, so compare ticks by unsigned difference.
DWORD GetTickCount();

// Blocks its caller until OK. With no owner window, as the tool gives, the
// main window stays usable meanwhile. The only styles used are an error
// icon and an OK button.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// Width or height of the primary screen in pixels.
int GetSystemMetrics(int index);

// Start-up of a windowed program: the class library's main() creates the
// application object and calls WinMain with these.
using HINSTANCE = void*;
using LPSTR = char*;
#define WINAPI
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
constexpr int SW_SHOWNORMAL = 1;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};

// A named mutex is a lock on a file of that name in the user's runtime
// directory, held for the life of the process. OpenMutexA takes the lock
// when it is free and returns null, so that the CreateMutexA that follows
// holds it from that moment: two copies started at the same instant cannot
// both pass. When another process holds it, OpenMutexA returns a handle.
HANDLE OpenMutexA(DWORD access, BOOL inherit, const char* name);
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const char* name);
BOOL CloseHandle(HANDLE handle);

// A running copy's application window, found by its title (the window
// listens on a local socket named after it); null when none answers.
HWND FindWindowA(const char* className, const char* title);
BOOL ShowWindow(HWND window, int command);
BOOL SetForegroundWindow(HWND window);

// Replaces the display of message boxes (tests record them and answer OK);
// an empty presenter restores the real boxes. The texts are the caller's
// code page 932 bytes.
using TMessageBoxPresenter = std::function<int(const std::string& text, const std::string& caption, UINT type)>;
void SetMessageBoxPresenter(TMessageBoxPresenter presenter);

// What Windows' MsgWaitForMultipleObjects does for the serial component:
// sleeps until a window message arrives, the descriptor becomes readable
// (fd < 0: none to watch) or timeoutMs have passed, and processes what woke
// it.
void WaitForMessages(int fd, int timeoutMs);

#endif
