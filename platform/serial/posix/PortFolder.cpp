#include "PortFolder.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

bool Exists(const std::string& path)
{
    struct stat info{};
    return lstat(path.c_str(), &info) == 0;
}

// Numbers n of the entries /dev/<prefix><n>, in numeric order.
std::vector<long> NumberedDevices(const std::string& prefix)
{
    std::vector<long> numbers;
    DIR* dev = opendir("/dev");
    if (!dev) return numbers;
    while (dirent* entry = readdir(dev)) {
        const char* name = entry->d_name;
        if (strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const char* digits = name + prefix.size();
        if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits)) continue;
        numbers.push_back(strtol(digits, nullptr, 10));
    }
    closedir(dev);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<std::string> WineOrder()
{
    std::vector<std::string> devices;
    for (int n = 0;; ++n) {
        std::string path = "/dev/ttyS" + std::to_string(n);
        if (!Exists(path)) break;
        devices.push_back(path);
    }
    for (const char* prefix : {"ttyUSB", "ttyACM"}) {
        for (long n : NumberedDevices(prefix)) devices.push_back("/dev/" + std::string(prefix) + std::to_string(n));
    }
    return devices;
}

// Unix98 pseudo-terminal slaves have majors 136 to 143 and no entry in
// /sys/dev/char.
std::string PseudoTerminalName(dev_t device)
{
    unsigned int major = ::major(device);
    if (major < 136 || major > 143) return "";
    return "pts/" + std::to_string(::minor(device) + 256 * (major - 136));
}

// The name below /dev that the kernel gives the device number.
std::string KernelName(dev_t device)
{
    std::string pts = PseudoTerminalName(device);
    if (!pts.empty()) return pts;
    std::ifstream uevent("/sys/dev/char/" + std::to_string(::major(device)) + ":" + std::to_string(::minor(device)) +
                         "/uevent");
    const std::string key = "DEVNAME=";
    for (std::string line; std::getline(uevent, line);) {
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    }
    return "";
}

bool IsNodeOf(const std::string& path, dev_t device)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device;
}

}  // namespace

std::string DeviceNodeOf(const std::string& path)
{
    struct stat info{};
    if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return "";
    std::string name = KernelName(info.st_rdev);
    if (!name.empty() && IsNodeOf("/dev/" + name, info.st_rdev)) return "/dev/" + name;
    // Without /sys, or with /dev laid out otherwise, the path itself is the
    // best name there is.
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? real : "";
}

std::string PortFolder()
{
    if (const char* folder = getenv("KX7_COM_DIR"); folder && *folder) return folder;
    if (const char* config = getenv("XDG_CONFIG_HOME"); config && *config) return std::string(config) + "/kx7-cal/ports";
    const char* home = getenv("HOME");
    return std::string(home ? home : "") + "/.config/kx7-cal/ports";
}

std::string DevicePathOf(int port)
{
    if (port < 1) return "";
    std::string entry = PortFolder() + "/com" + std::to_string(port);
    if (Exists(entry)) return entry;
    std::vector<std::string> devices = WineOrder();
    if (static_cast<size_t>(port) > devices.size()) return "";
    return devices[static_cast<size_t>(port) - 1];
}

int PortNumberOf(const std::string& portName)
{
    const std::string prefix = "\\\\.\\COM";
    if (portName.compare(0, prefix.size(), prefix) != 0) return 0;
    const char* digits = portName.c_str() + prefix.size();
    if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 9) return 0;
    return static_cast<int>(strtol(digits, nullptr, 10));
}
