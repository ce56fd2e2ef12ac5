// The Windows calls that the system makes with needs of its own: texts in
// code page 932, and a single-instance guard without a gap.
#include "Windows.h"

#include "Win32Codec.h"

int MessageBoxCp932(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    return MessageBoxW(owner, WideFromCp932(text ? text : "").c_str(), WideFromCp932(caption ? caption : "").c_str(),
                       type);
}

HANDLE OpenMutexGuarded(DWORD access, BOOL inherit, LPCSTR name)
{
    std::wstring wideName = WideFromCp932(name);
    HANDLE running = OpenMutexW(access, inherit, wideName.c_str());
    if (running) return running;
    HANDLE created = CreateMutexW(nullptr, TRUE, wideName.c_str());
    if (created && GetLastError() == ERROR_ALREADY_EXISTS) return created;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}
