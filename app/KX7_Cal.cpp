// Start-up: one copy of the tool at a time, then the main window until it
// is closed.
#include "KX7_Cal_Main.h"
#include "Windows.h"

HANDLE hMutex;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    SECURITY_ATTRIBUTES security;
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = nullptr;
    security.bInheritHandle = TRUE;

    hMutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "KX7_Cal");
    if (hMutex != nullptr) {
        CloseHandle(hMutex);
        HWND running = FindWindowA(nullptr, "KX7_Cal");
        // The running copy is shown and brought forward only if a window with this title exists.
        // The exit code is 1 either way.
        if (running != nullptr) {
            MessageBoxA(nullptr, "KX7_Calはすでに起動しています", "KX7_Cal", MB_ICONERROR | MB_OK);
            ShowWindow(running, SW_SHOWNORMAL);
            SetForegroundWindow(running);
        }
        return 1;
    }
    hMutex = CreateMutexA(&security, TRUE, "KX7_Cal");

    try {
        Application->Initialize();
        Application->SetTitle("KX7_Cal");
        Application->CreateForm(FormMain);
        Application->Run();
    } catch (Exception& exception) {
        Application->ShowException(exception);
    }
    return 0;
}
