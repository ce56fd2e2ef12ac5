/*
 * Each call in Driver hands its arguments unchanged to the Windows function of the same name and
 * returns that function's result, so here the serial component works directly on the Windows
 * serial services.
 */
#include "CommDriver.h"

namespace Driver {

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile)
{
    // The :: prefix names the global Windows function; unqualified, the name would find
    // Driver::CreateFileA itself and recurse.
    return ::CreateFileA(name, access, share, security, disposition, flags, templateFile);
}

BOOL CloseHandle(HANDLE device)
{
    return ::CloseHandle(device);
}

BOOL GetCommState(HANDLE device, LPDCB line)
{
    return ::GetCommState(device, line);
}

BOOL SetCommState(HANDLE device, LPDCB line)
{
    return ::SetCommState(device, line);
}

BOOL SetupComm(HANDLE device, DWORD inQueue, DWORD outQueue)
{
    return ::SetupComm(device, inQueue, outQueue);
}

BOOL SetCommTimeouts(HANDLE device, LPCOMMTIMEOUTS timeouts)
{
    return ::SetCommTimeouts(device, timeouts);
}

BOOL PurgeComm(HANDLE device, DWORD flags)
{
    return ::PurgeComm(device, flags);
}

BOOL ClearCommError(HANDLE device, LPDWORD errors, LPCOMSTAT status)
{
    return ::ClearCommError(device, errors, status);
}

BOOL ReadFile(HANDLE device, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED overlapped)
{
    return ::ReadFile(device, buffer, count, got, overlapped);
}

BOOL WriteFile(HANDLE device, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    return ::WriteFile(device, bytes, count, written, overlapped);
}

BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
{
    // The component passes FALSE, so an unfinished call returns at once with ERROR_IO_INCOMPLETE.
    return ::GetOverlappedResult(device, overlapped, transferred, wait);
}

BOOL CancelIoEx(HANDLE device, LPOVERLAPPED overlapped)
{
    // Only requests cancellation; the call may end later, so callers wait on its event.
    return ::CancelIoEx(device, overlapped);
}

}  // namespace Driver
