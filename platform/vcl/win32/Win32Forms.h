// What the Win32 backend of the class library shares between its files:
// the windows behind the controls, forms and application object.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Forms.h"

struct TNativeControl {
    HWND Window;
    TControlKind Kind;
    std::vector<AnsiString> Items;
    std::function<void()> Clicked;
    std::function<std::string(int itemIndex)> ToolTip;
};

struct TNativeForm {
    HWND Window = nullptr;
    TForm* Form = nullptr;
    // What the window is laid out from, and the windows of its controls in
    // the description's order.
    TFormDesc Description;
    std::vector<HWND> Controls;
    // The control that had the focus when the window was last active.
    HWND Focus = nullptr;
    HWND ToolTips = nullptr;
    std::wstring ToolTipText;
    std::vector<HFONT> Fonts;
    // Click handlers under way: an operation runs inside one.
    int Handling = 0;
};

// The description's pixels are at 96 dots per inch; on the screen each is
// scaled by the window's dots per inch, all rounded alike.
int Scaled(int pixels, UINT dpi);

// The window class of a panel: a raised frame whose children are part of
// the form's keyboard navigation.
extern const wchar_t* const PanelClass;

// The control that stands behind a window; null for any other window.
TNativeControl* ControlOf(HWND window);
int ItemIndexOf(const TNativeControl& control);

// The window of a control of the description, with its ID, on parent.
std::unique_ptr<TNativeControl> CreateNativeControl(const TControlDesc& desc, HWND parent, int id);
// Places and sizes the control's window at dpi, in its font for that dpi.
void LayOutControl(const TControlDesc& desc, HWND window, HFONT font, UINT dpi);
TControl* CreateControl(TComponent* owner, std::unique_ptr<TNativeControl> native);
