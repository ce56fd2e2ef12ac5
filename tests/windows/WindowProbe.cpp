// Drives the tool's window from outside, as an operator would, for tests
// on Linux: one command a line on standard input, one answer a line on
// standard output. A control is named by its ID, and by its panel's ID
// before a slash when it lies on a panel ("12" or "3/5").
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Utf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring Wide(const std::string& utf8)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::wstring TextOf(HWND window)
{
    wchar_t buffer[1024] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, nullptr);
    return buffer;
}

HWND form = nullptr;

HWND Control(const std::string& name)
{
    HWND parent = form;
    std::string id = name;
    if (size_t slash = name.find('/'); slash != std::string::npos) {
        parent = GetDlgItem(form, atoi(name.substr(0, slash).c_str()));
        id = name.substr(slash + 1);
    }
    return parent ? GetDlgItem(parent, atoi(id.c_str())) : nullptr;
}

// A message box: a dialog window on the probe's display, where only the
// tool's copies show windows.
HWND Box()
{
    for (HWND window = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); window;
         window = FindWindowExW(nullptr, window, L"#32770", nullptr)) {
        if (IsWindowVisible(window)) return window;
    }
    return nullptr;
}

template <class Found>
auto WaitFor(Found found, int timeoutMs)
{
    DWORD start = GetTickCount();
    auto result = found();
    while (!result && GetTickCount() - start < static_cast<DWORD>(timeoutMs)) {
        Sleep(10);
        result = found();
    }
    return result;
}

std::string BoxText(HWND box)
{
    std::wstring text;
    for (HWND child = FindWindowExW(box, nullptr, L"Static", nullptr); child;
         child = FindWindowExW(box, child, L"Static", nullptr)) {
        std::wstring part = TextOf(child);
        if (!part.empty()) text = part;
    }
    return Utf8(TextOf(box)) + "\t" + Utf8(text);
}

std::string Answer(const std::string& verb, const std::string& name, const std::string& rest)
{
    if (verb == "window") {
        // Shown only once the form and its controls are made.
        form = WaitFor(
            [&] {
                HWND found = FindWindowW(L"TForm", Wide(rest).c_str());
                return found && IsWindowVisible(found) ? found : nullptr;
            },
            atoi(name.c_str()));
        return form ? "ok" : "none";
    }
    if (verb == "box") {
        HWND box = WaitFor(Box, atoi(name.c_str()));
        return box ? BoxText(box) : "none";
    }
    if (verb == "codepage") return std::to_string(GetACP());
    if (verb == "foreground") return GetForegroundWindow() == form ? "1" : "0";
    if (verb == "ok") {
        HWND box = Box();
        if (!box) return "none";
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return "ok";
    }
    // Presses the button of that ID in a message box ("press 2": Cancel).
    if (verb == "press") {
        HWND box = Box();
        if (!box) return "none";
        PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(atoi(name.c_str())), 0);
        return "ok";
    }
    HWND control = Control(name);
    if (!control) return "none";
    if (verb == "text") return Utf8(TextOf(control));
    if (verb == "enabled") return IsWindowEnabled(control) ? "1" : "0";
    if (verb == "rect") {
        RECT rect{};
        GetWindowRect(control, &rect);
        MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
        return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
               std::to_string(rect.right - rect.left) + " " + std::to_string(rect.bottom - rect.top);
    }
    if (verb == "click") {
        PostMessageW(control, BM_CLICK, 0, 0);
        return "ok";
    }
    if (verb == "settext") {
        SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(rest).c_str()), SMTO_ABORTIFHUNG,
                            2000, nullptr);
        return "ok";
    }
    return "unknown";
}

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    char line[2048];
    while (fgets(line, sizeof line, stdin)) {
        std::string command(line, strcspn(line, "\r\n"));
        size_t space = command.find(' ');
        std::string verb = command.substr(0, space);
        std::string args = space == std::string::npos ? "" : command.substr(space + 1);
        size_t next = args.find(' ');
        std::string name = args.substr(0, next);
        std::string rest = next == std::string::npos ? "" : args.substr(next + 1);
        if (verb == "quit") break;
        printf("%s\n", Answer(verb, name, rest).c_str());
    }
    return 0;
}
