// Drives the tool's window from outside, as an operator would, for tests
// on Linux: one command a line on standard input, one answer a line on
// standard output. A control is named by its ID, and by its panel's ID
// before a slash when it lies on a panel ("12" or "3/5").
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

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

std::string Size(LONG width, LONG height)
{
    return std::to_string(width) + " " + std::to_string(height);
}

// Messages whose parameter points to a structure reach the tool's window
// as Windows sends them, with the structure in the tool's memory: Wine
// does not copy them across processes.
template <class Structure>
LRESULT SendWith(UINT message, WPARAM wParam, Structure& data)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(form, &pid);
    HANDLE tool = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!tool) return 0;
    void* there = VirtualAllocEx(tool, nullptr, sizeof data, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    WriteProcessMemory(tool, there, &data, sizeof data, nullptr);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(form, message, wParam, reinterpret_cast<LPARAM>(there), SMTO_ABORTIFHUNG, 5000, &result);
    ReadProcessMemory(tool, there, &data, sizeof data, nullptr);
    VirtualFreeEx(tool, there, 0, MEM_RELEASE);
    CloseHandle(tool);
    return static_cast<LRESULT>(result);
}

// What Windows does when the window moves to a display of other dots per
// inch: it asks for the window's size there, then suggests the rectangle.
std::string ChangeDpi(UINT dpi)
{
    SIZE size{};
    if (!SendWith(WM_GETDPISCALEDSIZE, dpi, size)) return "refused";
    RECT now{};
    GetWindowRect(form, &now);
    RECT suggested{now.left, now.top, now.left + size.cx, now.top + size.cy};
    SendWith(WM_DPICHANGED, MAKEWPARAM(dpi, dpi), suggested);
    return Size(size.cx, size.cy);
}

// The rows of the list that a combo box drops down, and its count of
// visible items as Windows' visual styles take it.
std::string DroppedRows(HWND box)
{
    SendMessageTimeoutW(box, CB_SHOWDROPDOWN, TRUE, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
    HWND list = WaitFor(
        [] {
            HWND found = FindWindowExW(nullptr, nullptr, L"ComboLBox", nullptr);
            while (found && !IsWindowVisible(found)) found = FindWindowExW(nullptr, found, L"ComboLBox", nullptr);
            return found;
        },
        2000);
    RECT inside{};
    if (list) GetClientRect(list, &inside);
    LRESULT item = SendMessageW(box, CB_GETITEMHEIGHT, 0, 0);
    SendMessageTimeoutW(box, CB_SHOWDROPDOWN, FALSE, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
    LRESULT minimum = SendMessageW(box, CB_GETMINVISIBLE, 0, 0);
    return std::to_string(item > 0 ? inside.bottom / item : 0) + " " + std::to_string(minimum);
}

// Where an edit box's text ends, and where its room for text ends. The box
// tells where a character begins: a blank after the text, put there for
// the moment, tells where the text ends.
std::string TextEnd(HWND edit)
{
    std::wstring text = TextOf(edit);
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>((text + L" ").c_str()), SMTO_ABORTIFHUNG, 2000,
                        nullptr);
    LRESULT end = SendMessageW(edit, EM_POSFROMCHAR, text.size(), 0);
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 2000, nullptr);
    RECT room{};
    SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
    return std::to_string(static_cast<short>(LOWORD(end))) + " " + std::to_string(room.right);
}

// The tooltip that shows while the mouse rests on the control, its lines
// joined by " | ".
std::string ToolTip(HWND control)
{
    RECT place{};
    GetWindowRect(control, &place);
    SetCursorPos((place.left + place.right) / 2, (place.top + place.bottom) / 2);
    HWND tip = WaitFor(
        [] {
            for (HWND found = FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr); found;
                 found = FindWindowExW(nullptr, found, TOOLTIPS_CLASSW, nullptr)) {
                if (IsWindowVisible(found) && !TextOf(found).empty()) return found;
            }
            return HWND{};
        },
        5000);
    std::wstring text = tip ? TextOf(tip) : L"";
    // Away again, so that the next question shows it anew.
    SetCursorPos(0, 0);
    WaitFor([tip] { return !tip || !IsWindowVisible(tip); }, 5000);
    std::string lines;
    for (wchar_t c : text) {
        lines += c == L'\n' ? std::string(" | ") : c == L'\r' ? std::string() : Utf8(std::wstring(1, c));
    }
    return tip ? lines : "none";
}

// A key below HKEY_LOCAL_MACHINE and one of its values, written as
// "KEY|VALUE".
std::pair<std::wstring, std::wstring> KeyAndValue(const std::string& path)
{
    size_t bar = path.find('|');
    if (bar == std::string::npos) return {Wide(path), L""};
    return {Wide(path.substr(0, bar)), Wide(path.substr(bar + 1))};
}

// Writes what Windows records on a real PC: "KEY|VALUE|sz|TEXT" or
// "KEY|VALUE|dword|NUMBER".
std::string WriteRecord(const std::string& record)
{
    size_t type = record.find('|', record.find('|') + 1);
    size_t data = record.find('|', type + 1);
    if (type == std::string::npos || data == std::string::npos) return "bad";
    auto [key, value] = KeyAndValue(record.substr(0, type));
    std::string kind = record.substr(type + 1, data - type - 1);
    std::wstring text = Wide(record.substr(data + 1));
    DWORD number = static_cast<DWORD>(atoi(record.substr(data + 1).c_str()));
    LSTATUS result = kind == "dword" ? RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), REG_DWORD,
                                                       &number, sizeof number)
                                     : RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), REG_SZ,
                                                       text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    return result == ERROR_SUCCESS ? "ok" : "failed";
}

// Removes a key with all below it ("KEY"), or one value ("KEY|VALUE").
std::string RemoveRecord(const std::string& path)
{
    auto [key, value] = KeyAndValue(path);
    LSTATUS result = value.empty() ? RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str())
                                   : RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str());
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? "ok" : "failed";
}

// The values of a key: "VALUE=TEXT" each, joined by " | ".
std::string Records(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
    std::string values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[256] = {};
        DWORD size = sizeof data - sizeof data[0];
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) !=
            ERROR_SUCCESS) {
            break;
        }
        values += (values.empty() ? "" : " | ") + Utf8(name) + "=" + Utf8(data);
    }
    RegCloseKey(key);
    return values;
}

// The manifest of a program, on one line.
std::string ManifestOf(const std::string& program)
{
    HMODULE module = LoadLibraryExW(Wide(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found = module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    std::string text;
    if (found) {
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        for (DWORD i = 0; i < SizeofResource(module, found); ++i) {
            text += bytes[i] == '\n' || bytes[i] == '\r' ? ' ' : bytes[i];
        }
    }
    if (module) FreeLibrary(module);
    return text.empty() ? "none" : text;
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
    if (verb == "manifest") return ManifestOf(name + (rest.empty() ? "" : " " + rest));
    // The dots per inch that Wine gives programs started after this.
    if (verb == "logpixels") {
        DWORD dpi = static_cast<DWORD>(atoi(name.c_str()));
        return RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof dpi)
                   ? "failed"
                   : "ok";
    }
    if (verb == "record") return WriteRecord(name + (rest.empty() ? "" : " " + rest));
    if (verb == "unrecord") return RemoveRecord(name + (rest.empty() ? "" : " " + rest));
    if (verb == "records") return Records(name + (rest.empty() ? "" : " " + rest));
    if (verb == "screen") return Size(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    if (verb == "outer") {
        RECT outer{};
        GetWindowRect(form, &outer);
        return std::to_string(outer.left) + " " + std::to_string(outer.top) + " " +
               Size(outer.right - outer.left, outer.bottom - outer.top);
    }
    if (verb == "client") {
        RECT inside{};
        GetClientRect(form, &inside);
        return Size(inside.right, inside.bottom);
    }
    if (verb == "dpichanged") return ChangeDpi(static_cast<UINT>(atoi(name.c_str())));
    // What Windows sends every program at a log-off: the question, then
    // the end. The answer is the program's to the question.
    if (verb == "endsession") {
        DWORD_PTR willing = 0;
        SendMessageTimeoutW(form, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &willing);
        SendMessageTimeoutW(form, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, nullptr);
        return std::to_string(willing);
    }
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
    if (verb == "textend") return TextEnd(control);
    if (verb == "rows") return DroppedRows(control);
    if (verb == "tooltip") return ToolTip(control);
    if (verb == "select") {
        SendMessageTimeoutW(control, CB_SETCURSEL, static_cast<WPARAM>(atoi(rest.c_str())), 0, SMTO_ABORTIFHUNG, 2000,
                            nullptr);
        return "ok";
    }
    if (verb == "itemheight") return std::to_string(SendMessageW(control, CB_GETITEMHEIGHT, 0, 0));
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
