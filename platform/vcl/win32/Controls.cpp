#include <windows.h>
#include <commctrl.h>

#include <utility>

#include "Win32Forms.h"
#include "Win32Text.h"

namespace {

// The list of a combo box shows this many items before it scrolls.
constexpr int VisibleItems = 8;

const wchar_t* ClassOf(TControlKind kind)
{
    switch (kind) {
    case TControlKind::Button:
    case TControlKind::CheckBox: return L"BUTTON";
    case TControlKind::Edit: return L"EDIT";
    case TControlKind::Label: return L"STATIC";
    case TControlKind::Panel: return PanelClass;
    case TControlKind::DropDownList:
    case TControlKind::DropDown: return L"COMBOBOX";
    }
    return nullptr;
}

DWORD StyleOf(TControlKind kind)
{
    switch (kind) {
    case TControlKind::Button: return BS_PUSHBUTTON;
    case TControlKind::CheckBox: return BS_AUTOCHECKBOX;
    case TControlKind::Edit: return ES_LEFT | ES_AUTOHSCROLL;
    case TControlKind::Label: return SS_LEFT | SS_NOPREFIX;
    case TControlKind::Panel: return 0;
    case TControlKind::DropDownList: return CBS_DROPDOWNLIST | WS_VSCROLL;
    case TControlKind::DropDown: return CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL;
    }
    return 0;
}

DWORD ExtendedStyleOf(TControlKind kind)
{
    if (kind == TControlKind::Edit) return WS_EX_CLIENTEDGE;
    if (kind == TControlKind::Panel) return WS_EX_CONTROLPARENT;
    return 0;
}

bool TakesFocus(const TControlDesc& desc)
{
    return desc.TabStop && desc.Kind != TControlKind::Panel && desc.Kind != TControlKind::Label;
}

// A label is as large as its caption in its font.
void FitToCaption(HWND label, HFONT font, const AnsiString& text)
{
    std::wstring caption = WideFromCp932(text.Bytes());
    HDC dc = GetDC(label);
    HGDIOBJ previous = SelectObject(dc, font);
    RECT extent{};
    DrawTextW(dc, caption.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, extent.right, extent.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int ClosedHeight(HWND box)
{
    RECT closed{};
    GetWindowRect(box, &closed);
    return closed.bottom - closed.top;
}

// A combo box is as high as its selection field, which its font decides:
// the field is made to give the description's height. The height that the
// box reports for its field may differ from the one it was given (Wine's
// is larger by two), so the box is measured after a field height of ours.
void FitSelectionField(HWND box, int height)
{
    int field = static_cast<int>(SendMessageW(box, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
    SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
    SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field + height - ClosedHeight(box));
}

void AddItems(HWND box, const TControlDesc& desc)
{
    for (const AnsiString& item : desc.Items) {
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromCp932(item.Bytes()).c_str()));
    }
    if (desc.Kind == TControlKind::DropDown) SetText(box, desc.Text);
}

// A combo box window's height includes its dropped-down list, of items as
// high as its font makes them, within a frame of one pixel; with visual
// styles the list counts its items itself, from the visible minimum.
void FitList(HWND box, const TControlDesc& desc, UINT dpi)
{
    SendMessageW(box, CB_SETMINVISIBLE, VisibleItems, 0);
    int itemHeight = static_cast<int>(SendMessageW(box, CB_GETITEMHEIGHT, 0, 0));
    int height = Scaled(desc.Height, dpi);
    SetWindowPos(box, nullptr, 0, 0, Scaled(desc.Width, dpi), height + VisibleItems * itemHeight + 2,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    FitSelectionField(box, height);
}

// Placed by the layout, which follows.
HWND CreateControlWindow(const TControlDesc& desc, HWND parent, int id)
{
    DWORD style = WS_CHILD | WS_VISIBLE | StyleOf(desc.Kind) | (TakesFocus(desc) ? WS_TABSTOP : 0);
    return CreateWindowExW(ExtendedStyleOf(desc.Kind), ClassOf(desc.Kind), WideFromCp932(desc.Text.Bytes()).c_str(),
                           style, 0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

TNativeControl* ControlOf(HWND window)
{
    return reinterpret_cast<TNativeControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The editable list never adds typed text, and its item index follows the
// text: the item whose text matches exactly, or -1.
int ItemIndexOf(const TNativeControl& control)
{
    if (control.Kind != TControlKind::DropDown) {
        return static_cast<int>(SendMessageW(control.Window, CB_GETCURSEL, 0, 0));
    }
    AnsiString text = TextOf(control.Window);
    for (size_t i = 0; i < control.Items.size(); ++i) {
        if (control.Items[i] == text) return static_cast<int>(i);
    }
    return -1;
}

std::unique_ptr<TNativeControl> CreateNativeControl(const TControlDesc& desc, HWND parent, int id)
{
    HWND window = CreateControlWindow(desc, parent, id);
    if (desc.Kind == TControlKind::Edit) SendMessageW(window, EM_SETLIMITTEXT, 0, 0);
    if (desc.Kind == TControlKind::DropDownList || desc.Kind == TControlKind::DropDown) AddItems(window, desc);
    auto native = std::make_unique<TNativeControl>(TNativeControl{window, desc.Kind, desc.Items, nullptr, desc.ItemToolTip});
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(native.get()));
    return native;
}

void LayOutControl(const TControlDesc& desc, HWND window, HFONT font, UINT dpi)
{
    SetWindowPos(window, nullptr, Scaled(desc.Left, dpi), Scaled(desc.Top, dpi), Scaled(desc.Width, dpi),
                 Scaled(desc.Height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (desc.Kind == TControlKind::Label) FitToCaption(window, font, desc.Text);
    if (desc.Kind == TControlKind::DropDownList || desc.Kind == TControlKind::DropDown) FitList(window, desc, dpi);
}

TControl* CreateControl(TComponent* owner, std::unique_ptr<TNativeControl> native)
{
    switch (native->Kind) {
    case TControlKind::Button: return new TButton(owner, std::move(native));
    case TControlKind::Edit: return new TEdit(owner, std::move(native));
    case TControlKind::Label: return new TLabel(owner, std::move(native));
    case TControlKind::Panel: return new TPanel(owner, std::move(native));
    case TControlKind::CheckBox: return new TCheckBox(owner, std::move(native));
    case TControlKind::DropDownList:
    case TControlKind::DropDown: return new TComboBox(owner, std::move(native));
    }
    return nullptr;
}

TControl::TControl(TComponent* AOwner, std::unique_ptr<TNativeControl> native)
    : TComponent(AOwner), FNative(std::move(native))
{
}

// The window outlives the control until the form destroys it, and may
// still be notified of meanwhile.
TControl::~TControl()
{
    SetWindowLongPtrW(FNative->Window, GWLP_USERDATA, 0);
}

bool TControl::Enabled() const
{
    return IsWindowEnabled(FNative->Window) != FALSE;
}

void TControl::SetEnabled(bool enabled)
{
    EnableWindow(FNative->Window, enabled ? TRUE : FALSE);
}

TButton::TButton(TComponent* AOwner, std::unique_ptr<TNativeControl> native) : TControl(AOwner, std::move(native))
{
    Native()->Clicked = [this] {
        if (OnClick) Application->HandleEvent([this] { OnClick(this); });
    };
}

AnsiString TEdit::Text() const
{
    return TextOf(Native()->Window);
}

void TEdit::SetText(const AnsiString& text)
{
    ::SetText(Native()->Window, text);
}

bool TCheckBox::Checked() const
{
    return SendMessageW(Native()->Window, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

int TComboBox::ItemIndex() const
{
    return ItemIndexOf(*Native());
}

void TComboBox::SetItemIndex(int index)
{
    SendMessageW(Native()->Window, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

AnsiString TComboBox::Text() const
{
    return TextOf(Native()->Window);
}
