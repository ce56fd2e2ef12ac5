#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <map>

#include "Win32Forms.h"
#include "Win32Text.h"

const wchar_t* const PanelClass = L"TPanel";

namespace {

const wchar_t* const FormClass = L"TForm";

// A fixed dialog frame with a title bar and no buttons on it: no system
// menu, so no close box.
constexpr DWORD FormStyle = WS_OVERLAPPED | WS_CAPTION;
constexpr DWORD FormExtendedStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

TNativeForm* FormOf(HWND window)
{
    return reinterpret_cast<TNativeForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void Clicked(WPARAM wParam, LPARAM lParam)
{
    if (HIWORD(wParam) != BN_CLICKED || lParam == 0) return;
    TNativeControl* control = ControlOf(reinterpret_cast<HWND>(lParam));
    if (control && control->Clicked) control->Clicked();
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

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TNativeForm* form = FormOf(window);
    switch (message) {
    case WM_CLOSE:
        if (form) CloseRequested(*form);
        return 0;
    case WM_COMMAND:
        Clicked(wParam, lParam);
        return 0;
    case WM_NOTIFY:
        if (form && GiveToolTip(*form, lParam)) return 0;
        break;
    case WM_ACTIVATE:
        if (form) Activated(*form, wParam);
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

HFONT CreateFontOf(const TFontDesc& desc)
{
    return CreateFontW(desc.Height, 0, 0, 0, desc.Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       WideFromCp932(desc.Name.Bytes()).c_str());
}

HWND CreateFormWindow(const TFormDesc& description)
{
    RECT outer{0, 0, description.ClientWidth, description.ClientHeight};
    AdjustWindowRectEx(&outer, FormStyle, FALSE, FormExtendedStyle);
    return CreateWindowExW(FormExtendedStyle, FormClass, WideFromCp932(description.Caption.Bytes()).c_str(), FormStyle,
                           CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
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

// A control's ID is its place in the description's list, counted from 1.
TForm::TForm(TComponent* AOwner, const TFormDesc& description)
    : TComponent(AOwner), FNative(std::make_unique<TNativeForm>())
{
    RegisterClasses();
    FNative->Form = this;
    FNative->Window = CreateFormWindow(description);
    SetWindowLongPtrW(FNative->Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(FNative.get()));
    HFONT windowFont = CreateFontOf(description.Font);
    FNative->Fonts.push_back(windowFont);
    std::map<std::string, HFONT> fontOf{{"", windowFont}};
    int id = 0;
    for (const TControlDesc& desc : description.Controls) {
        HFONT font = fontOf.at(desc.Parent);
        if (desc.Font) {
            font = CreateFontOf(*desc.Font);
            FNative->Fonts.push_back(font);
        }
        fontOf[desc.Name] = font;
        HWND parent = desc.Parent.empty() ? FNative->Window : FControls.at(desc.Parent)->Native()->Window;
        auto native = CreateNativeControl(desc, parent, ++id, font);
        if (desc.ItemToolTip) AddToolTip(*FNative, native->Window);
        FControls[desc.Name] = CreateControl(this, std::move(native));
    }
    OrderTabs(description.Controls, FControls);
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
