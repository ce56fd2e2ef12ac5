#include <windows.h>
#include <commctrl.h>

#include <utility>

#include "Win32Forms.h"
#include "Win32Text.h"

struct TNativeApplication {
    // The hidden application window, which a second copy finds by the
    // application title.
    HWND Window = nullptr;
    bool Running = false;
};

namespace {

HWND MainWindow()
{
    TForm* form = Application ? Application->MainForm() : nullptr;
    return form ? form->Native()->Window : nullptr;
}

// Passes the activation on to the main window once the activation of the
// application window has finished.
constexpr UINT ForwardActivation = WM_APP;

// A second copy shows the application window and brings it to the front:
// the main window, unless it has closed, comes with it.
LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND form = MainWindow();
    bool shown = form && IsWindowVisible(form);
    if (message == WM_SHOWWINDOW && wParam && shown) ShowWindow(form, SW_SHOWNORMAL);
    if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) PostMessageW(window, ForwardActivation, 0, 0);
    if (message == ForwardActivation && shown) SetForegroundWindow(form);
    return DefWindowProcW(window, message, wParam, lParam);
}

// It has no size and no taskbar button, so it stays out of sight when shown.
HWND CreateApplicationWindow()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpfnWndProc = ApplicationProc;
    windowClass.lpszClassName = L"TApplication";
    RegisterClassExW(&windowClass);
    return CreateWindowExW(WS_EX_TOOLWINDOW, L"TApplication", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// Tab and the other keys of dialog navigation move between the controls.
void Dispatch(MSG& message)
{
    HWND form = MainWindow();
    if (form && IsDialogMessageW(form, &message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

}  // namespace

TApplication::TApplication(const char*) : TComponent(nullptr), FNative(std::make_unique<TNativeApplication>())
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    FNative->Window = CreateApplicationWindow();
    Application = this;
}

TApplication::~TApplication()
{
    DestroyComponents();
    DestroyWindow(FNative->Window);
    Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::SetTitle(const AnsiString& title)
{
    FTitle = title;
    SetText(FNative->Window, title);
}

void TApplication::Run()
{
    if (FTerminated || !FMainForm) return;
    ShowWindow(FMainForm->Native()->Window, SW_SHOWNORMAL);
    FNative->Running = true;
    MSG message;
    while (!FTerminated && !FEscaped && GetMessageW(&message, nullptr, 0, 0) > 0) Dispatch(message);
    FNative->Running = false;
    if (FEscaped) std::rethrow_exception(std::exchange(FEscaped, nullptr));
}

bool TApplication::LoopRunning() const
{
    return FNative->Running;
}

// The loop ends when it sees the mark or the escaped exception. It may be
// waiting for a message while a handler runs for a message sent to it:
// this one wakes it.
void TApplication::StopLoop()
{
    PostMessageW(FNative->Window, WM_NULL, 0, 0);
}

void TApplication::ProcessMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) Dispatch(message);
}
