#include "Win32Text.h"

namespace {

std::wstring Wide(UINT codePage, const std::string& bytes)
{
    int length = static_cast<int>(bytes.size());
    int size = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), length, text.data(), size);
    return text;
}

}  // namespace

std::wstring WideFromCp932(const std::string& bytes)
{
    return Wide(932, bytes);
}

std::wstring WideFromUtf8(const std::string& bytes)
{
    return Wide(CP_UTF8, bytes);
}

std::string Cp932FromWide(const std::wstring& text)
{
    int length = static_cast<int>(text.size());
    int size = WideCharToMultiByte(932, 0, text.data(), length, nullptr, 0, "?", nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(932, 0, text.data(), length, bytes.data(), size, "?", nullptr);
    return bytes;
}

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
