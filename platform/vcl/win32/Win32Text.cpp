/*
 * Reads and sets a window's text through Windows' W calls, converting between the system's code
 * page 932 bytes and wide strings.
 */
#include "Win32Text.h"

AnsiString TextOf(HWND window)
{
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return AnsiString(Cp932FromWide(text));
}

void SetText(HWND window, const AnsiString& text)
{
    SetWindowTextW(window, WideFromCp932(text.Bytes()).c_str());
}
