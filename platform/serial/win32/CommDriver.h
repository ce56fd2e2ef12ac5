// The calls that the serial component makes on its device, one for each of
// Windows' own of the same name: in the program they are Windows' own
// (CommDriverWin32.cpp); the tests give the component a stand-in that
// models a PC's driver, with the faults of real ones (tests/windows/).
#pragma once

#include "Windows.h"

namespace Driver {

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE device);
BOOL GetCommState(HANDLE device, LPDCB line);
BOOL SetCommState(HANDLE device, LPDCB line);
BOOL SetupComm(HANDLE device, DWORD inQueue, DWORD outQueue);
BOOL SetCommTimeouts(HANDLE device, LPCOMMTIMEOUTS timeouts);
BOOL PurgeComm(HANDLE device, DWORD flags);
BOOL ClearCommError(HANDLE device, LPDWORD errors, LPCOMSTAT status);
BOOL ReadFile(HANDLE device, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE device, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
// Only on a call whose event is signalled: the component never waits here.
BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
BOOL CancelIoEx(HANDLE device, LPOVERLAPPED overlapped);

}  // namespace Driver
