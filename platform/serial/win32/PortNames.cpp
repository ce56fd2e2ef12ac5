// What a COM number opens on this PC, as Windows records it: the serial
// ports that their drivers registered (SERIALCOMM names the device of each
// "COMn", such as \Device\Serial0), and the devices of the Ports class
// (SetupAPI gives a device's friendly name and its instance ID, which
// begins with the bus it hangs on; its Device Parameters hold its PortName
// and, for an FTDI adapter, its LatencyTimer).
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <string>

#include "CPDrv.h"

namespace {

// An FTDI adapter holds received bytes for its latency timer; more than
// this takes much of the unit's 50 ms limits.
constexpr DWORD LongestLatencyMs = 2;

struct TPortRecord {
    std::wstring Device;        // SERIALCOMM's name of it
    std::wstring FriendlyName;  // SetupAPI's
    std::wstring InstanceId;
    DWORD LatencyTimerMs = 0;  // none recorded
};

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool StartsWith(const std::wstring& text, const std::wstring& start)
{
    return text.size() >= start.size() && SameText(text.substr(0, start.size()), start);
}

std::wstring SerialCommDevice(const std::wstring& port)
{
    HKEY ports = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &ports) != ERROR_SUCCESS) {
        return L"";
    }
    std::wstring device;
    for (DWORD i = 0; device.empty(); ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[64] = {};
        DWORD size = sizeof data - sizeof data[0];
        DWORD type = 0;
        LONG result = RegEnumValueW(ports, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result == ERROR_SUCCESS && type == REG_SZ && SameText(data, port)) device = name;
    }
    RegCloseKey(ports);
    return device;
}

std::wstring TextValue(HKEY key, const wchar_t* name)
{
    wchar_t text[256] = {};
    DWORD size = sizeof text - sizeof text[0];
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return L"";
    }
    return text;
}

DWORD NumberValue(HKEY key, const wchar_t* name)
{
    DWORD number = 0;
    DWORD size = sizeof number;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS ||
        type != REG_DWORD) {
        return 0;
    }
    return number;
}

void ReadDevice(HDEVINFO devices, SP_DEVINFO_DATA& device, TPortRecord& record)
{
    wchar_t text[512] = {};
    DWORD type = 0;
    if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(text),
                                          sizeof text - sizeof text[0], nullptr)) {
        record.FriendlyName = text;
    }
    wchar_t id[512] = {};
    if (SetupDiGetDeviceInstanceIdW(devices, &device, id, 512, nullptr)) record.InstanceId = id;
}

// The present device of the Ports class whose Device Parameters name the
// port; false when there is none.
bool FindDevice(const std::wstring& port, TPortRecord& record)
{
    HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        HKEY parameters = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (parameters == INVALID_HANDLE_VALUE) continue;
        found = SameText(TextValue(parameters, L"PortName"), port);
        if (found) {
            record.LatencyTimerMs = NumberValue(parameters, L"LatencyTimer");
            ReadDevice(devices, device, record);
        }
        RegCloseKey(parameters);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return found;
}

std::string Utf8(const std::wstring& text)
{
    int length = static_cast<int>(text.size());
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

}  // namespace

// The friendly name, else the device's, and on further lines what the
// operator should know: opening a Bluetooth link can take seconds, and an
// FTDI adapter should pass on what it receives at once.
std::string PortDeviceName(int port)
{
    if (port <= 0) return "";
    std::wstring name = L"COM" + std::to_wstring(port);
    TPortRecord record;
    record.Device = SerialCommDevice(name);
    if (!FindDevice(name, record) && record.Device.empty()) return "";
    std::wstring text = !record.FriendlyName.empty() ? record.FriendlyName
                        : !record.Device.empty()     ? record.Device
                                                     : record.InstanceId;
    if (StartsWith(record.InstanceId, L"BTHENUM\\") || StartsWith(record.Device, L"\\Device\\BthModem")) {
        text += L"\n" + name + L" は Bluetooth の接続です。開くのに数秒かかることがあります";
    }
    if (StartsWith(record.InstanceId, L"FTDIBUS\\") && record.LatencyTimerMs > LongestLatencyMs) {
        text += L"\nLatency Timer が " + std::to_wstring(record.LatencyTimerMs) +
                L" ms です。\nデバイス マネージャーのポートの詳細設定で 1 か 2 ms にして下さい";
    }
    return Utf8(text);
}
