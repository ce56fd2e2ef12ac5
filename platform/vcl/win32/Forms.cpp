#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <map>
#include <utility>

#include "Win32Forms.h"
#include "Win32Text.h"

const wchar_t* const PanelClass = L"TPanel";

namespace {

const wchar_t* const FormClass = L"TForm";

// A fixed dialog frame with a title bar and no buttons on it: no system
// menu, so no close box.
constexpr DWORD FormStyle = WS_OVERLAPPED | WS_CAPTION;
constexpr DWORD FormExtendedStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// A tooltip wraps at this width, at 96 dots per inch, and breaks its lines
// where its text does.
constexpr int ToolTipWidth = 400;

// Windows 10 knows the dots per inch of each window and the frame at any of
// them; Windows 7 and 8 have one scale for the whole system, the screen's.
// The newer calls are looked up, so that the program starts on older
// systems too.
template <class Function>
Function User32(const char* name)
{
    FARPROC found = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

UINT DpiOf(HWND window)
{
    static const auto forWindow = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    if (forWindow) return forWindow(window);
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

// The outer size of the window whose client area is the description's.
SIZE OuterSize(const TFormDesc& description, UINT dpi)
{
    static const auto forDpi = User32<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    RECT outer{0, 0, Scaled(description.ClientWidth, dpi), Scaled(description.ClientHeight, dpi)};
    if (forDpi) {
        forDpi(&outer, FormStyle, FALSE, FormExtendedStyle, dpi);
    } else {
        AdjustWindowRectEx(&outer, FormStyle, FALSE, FormExtendedStyle);
    }
    return {outer.right - outer.left, outer.bottom - outer.top};
}

TNativeForm* FormOf(HWND window)
{
    return reinterpret_cast<TNativeForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void Clicked(TNativeForm& form, WPARAM wParam, LPARAM lParam)
{
    if (HIWORD(wParam) != BN_CLICKED || lParam == 0) return;
    TNativeControl* control = ControlOf(reinterpret_cast<HWND>(lParam));
    if (!control || !control->Clicked) return;
    ++form.Handling;
    control->Clicked();
    --form.Handling;
}

bool GiveToolTip(TNativeForm& form, LPARAM lParam)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header->code != TTN_GETDISPINFOW) return false;
    TNativeControl* control = ControlOf(reinterpret_cast<HWND>(header->idFrom));
    if (!control || !control->ToolTip) return false;
    form.ToolTipText = WideFromUtf8(control->ToolTip(ItemIndexOf(*control)));
    reinterpret_cast<NMTTDISPINFOW*>(lParam)->lpszText = form.ToolTipText.data();
    return true;
}

HFONT CreateFontOf(const TFontDesc& desc, UINT dpi)
{
    return CreateFontW(Scaled(desc.Height, dpi), 0, 0, 0, desc.Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, WideFromCp932(desc.Name.Bytes()).c_str());
}

// Made at the primary display's corner, so that it has that display's dots
// per inch from the start: the creation handler centres it there.
HWND CreateFormWindow(const TFormDesc& description)
{
    return CreateWindowExW(FormExtendedStyle, FormClass, WideFromCp932(description.Caption.Bytes()).c_str(), FormStyle,
                           0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Every control's place, size and font, from the description at dpi.
void LayOut(TNativeForm& form, UINT dpi)
{
    std::vector<HFONT> previous = std::exchange(form.Fonts, {});
    HFONT windowFont = CreateFontOf(form.Description.Font, dpi);
    form.Fonts.push_back(windowFont);
    std::map<std::string, HFONT> fontOf{{"", windowFont}};
    for (size_t i = 0; i < form.Description.Controls.size(); ++i) {
        const TControlDesc& desc = form.Description.Controls[i];
        HFONT font = fontOf.at(desc.Parent);
        if (desc.Font) {
            font = CreateFontOf(*desc.Font, dpi);
            form.Fonts.push_back(font);
        }
        fontOf[desc.Name] = font;
        LayOutControl(desc, form.Controls[i], font, dpi);
    }
    // A tooltip speaks the window's language, in the window's font.
    if (form.ToolTips) {
        SendMessageW(form.ToolTips, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont), FALSE);
        SendMessageW(form.ToolTips, TTM_SETMAXTIPWIDTH, 0, Scaled(ToolTipWidth, dpi));
    }
    for (HFONT font : previous) DeleteObject(font);
}

// Moved to a display of other dots per inch: Windows has asked for the
// window's size there and suggests where it goes. A control drawn in its
// new font before it grew would keep its old size's picture: all of the
// window is drawn anew.
void DpiChanged(TNativeForm& form, UINT dpi, const RECT& suggested)
{
    SetWindowPos(form.Window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    LayOut(form, dpi);
    RedrawWindow(form.Window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

// The form is no dialog: it keeps track of its focus itself.
void Activated(TNativeForm& form, WPARAM wParam)
{
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(form.Window, focus)) form.Focus = focus;
        return;
    }
    if (!form.Focus || !IsWindow(form.Focus)) form.Focus = GetNextDlgTabItem(form.Window, nullptr, FALSE);
    if (form.Focus) SetFocus(form.Focus);
}

// The window manager's close goes to the form's handler; the window stays
// open unless the handler closes it.
void CloseRequested(TNativeForm& form)
{
    TForm* owner = form.Form;
    if (owner->OnCloseRequest) Application->HandleEvent([owner] { owner->OnCloseRequest(owner); });
}

// Windows ends the session, or the program for an installer, once every
// program has answered: the tool never holds it up, and says why it may
// take a moment while an operation runs.
void SessionEnding(TNativeForm& form)
{
    if (form.Handling == 0) return;
    ShutdownBlockReasonCreate(form.Window, WideFromCp932("実行中の操作を止めて終了します").c_str());
}

// The program may be ended at any moment after this returns: it quits as
// the form's close does, which gives the port back at once.
void SessionEnded(TNativeForm& form, bool ending)
{
    if (ending) {
        CloseRequested(form);
    } else {
        ShutdownBlockReasonDestroy(form.Window);
    }
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TNativeForm* form = FormOf(window);
    switch (message) {
    case WM_CLOSE:
        if (form) CloseRequested(*form);
        return 0;
    case WM_COMMAND:
        if (form) Clicked(*form, wParam, lParam);
        return 0;
    case WM_QUERYENDSESSION:
        if (form) SessionEnding(*form);
        return TRUE;
    case WM_ENDSESSION:
        if (form) SessionEnded(*form, wParam != FALSE);
        return 0;
    case WM_NOTIFY:
        if (form && GiveToolTip(*form, lParam)) return 0;
        break;
    case WM_ACTIVATE:
        if (form) Activated(*form, wParam);
        return 0;
    case WM_GETDPISCALEDSIZE:
        if (!form) break;
        *reinterpret_cast<SIZE*>(lParam) = OuterSize(form->Description, static_cast<UINT>(wParam));
        return TRUE;
    case WM_DPICHANGED:
        if (form) DpiChanged(*form, HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A panel passes its children's notifications on to the form.
LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
        return SendMessageW(GetParent(window), message, wParam, lParam);
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT frame;
        GetClientRect(window, &frame);
        DrawEdge(dc, &frame, BDR_RAISEDINNER, BF_RECT);
        EndPaint(window, &paint);
        return 0;
    }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HICON LoadIconOfSize(HINSTANCE instance, int width, int height)
{
    return static_cast<HICON>(LoadImageW(instance, L"KX7_CAL", IMAGE_ICON, GetSystemMetrics(width),
                                         GetSystemMetrics(height), LR_DEFAULTCOLOR));
}

void RegisterClasses()
{
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpfnWndProc = FormProc;
    windowClass.lpszClassName = FormClass;
    // The program's icon (its resource KX7_CAL), for the taskbar and the
    // task switcher, at the two sizes they show.
    windowClass.hIcon = LoadIconOfSize(windowClass.hInstance, SM_CXICON, SM_CYICON);
    windowClass.hIconSm = LoadIconOfSize(windowClass.hInstance, SM_CXSMICON, SM_CYSMICON);
    RegisterClassExW(&windowClass);
    windowClass.hIcon = windowClass.hIconSm = nullptr;
    windowClass.lpfnWndProc = PanelProc;
    windowClass.lpszClassName = PanelClass;
    RegisterClassExW(&windowClass);
    registered = true;
}

void AddToolTip(TNativeForm& form, HWND control)
{
    if (!form.ToolTips) {
        form.ToolTips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form.Window,
                                        nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = form.Window;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(form.ToolTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

// The Tab key visits the controls of each parent in tab order, which is
// the order of the parent's children, descending into a panel at its place.
void OrderTabs(const std::vector<TControlDesc>& controls, const std::map<std::string, TControl*>& built)
{
    std::map<std::string, std::vector<const TControlDesc*>> byParent;
    for (const TControlDesc& desc : controls) byParent[desc.Parent].push_back(&desc);
    for (auto& [parent, children] : byParent) {
        std::stable_sort(children.begin(), children.end(),
                         [](const TControlDesc* a, const TControlDesc* b) { return a->TabOrder < b->TabOrder; });
        HWND previous = HWND_TOP;
        for (const TControlDesc* desc : children) {
            HWND window = built.at(desc->Name)->Native()->Window;
            SetWindowPos(window, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            previous = window;
        }
    }
}

RECT OuterRect(const TNativeForm& form)
{
    RECT outer{};
    GetWindowRect(form.Window, &outer);
    return outer;
}

void MoveTo(const TNativeForm& form, int left, int top)
{
    SetWindowPos(form.Window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

int Scaled(int pixels, UINT dpi)
{
    return MulDiv(pixels, static_cast<int>(dpi), 96);
}

// A control's ID is its place in the description's list, counted from 1.
TForm::TForm(TComponent* AOwner, const TFormDesc& description)
    : TComponent(AOwner), FNative(std::make_unique<TNativeForm>())
{
    RegisterClasses();
    FNative->Form = this;
    FNative->Description = description;
    FNative->Window = CreateFormWindow(description);
    SetWindowLongPtrW(FNative->Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(FNative.get()));
    int id = 0;
    for (const TControlDesc& desc : description.Controls) {
        HWND parent = desc.Parent.empty() ? FNative->Window : FControls.at(desc.Parent)->Native()->Window;
        auto native = CreateNativeControl(desc, parent, ++id);
        if (desc.ItemToolTip) AddToolTip(*FNative, native->Window);
        FNative->Controls.push_back(native->Window);
        FControls[desc.Name] = CreateControl(this, std::move(native));
    }
    OrderTabs(description.Controls, FControls);
    UINT dpi = DpiOf(FNative->Window);
    SIZE outer = OuterSize(description, dpi);
    SetWindowPos(FNative->Window, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    LayOut(*FNative, dpi);
}

TForm::~TForm()
{
    DestroyComponents();
    if (Application) Application->FormDestroyed(this);
    SetWindowLongPtrW(FNative->Window, GWLP_USERDATA, 0);
    DestroyWindow(FNative->Window);
    for (HFONT font : FNative->Fonts) DeleteObject(font);
}

void TForm::Close()
{
    ShowWindow(FNative->Window, SW_HIDE);
    if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::SetTop(int top)
{
    MoveTo(*FNative, OuterRect(*FNative).left, top);
}

void TForm::SetLeft(int left)
{
    MoveTo(*FNative, left, OuterRect(*FNative).top);
}

int TForm::Top() const
{
    return OuterRect(*FNative).top;
}

int TForm::Left() const
{
    return OuterRect(*FNative).left;
}

int TForm::Height() const
{
    RECT outer = OuterRect(*FNative);
    return outer.bottom - outer.top;
}

int TForm::Width() const
{
    RECT outer = OuterRect(*FNative);
    return outer.right - outer.left;
}
