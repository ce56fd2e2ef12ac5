#include "PortFolder.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

namespace {

bool Exists(const std::string& path)
{
    struct stat info{};
    return lstat(path.c_str(), &info) == 0;
}

// Numbers n of the entries <dev>/<prefix><n>, in numeric order.
std::vector<long> NumberedDevices(const std::string& dev, const std::string& prefix)
{
    std::vector<long> numbers;
    DIR* folder = opendir(dev.c_str());
    if (!folder) return numbers;
    while (dirent* entry = readdir(folder)) {
        const char* name = entry->d_name;
        if (strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const char* digits = name + prefix.size();
        if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits)) continue;
        numbers.push_back(strtol(digits, nullptr, 10));
    }
    closedir(folder);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The kernel makes ttyS ports whether or not a UART is behind them; the
// type of one it found is not 0 (unknown).
bool HasUart(const DeviceTree& tree, long n)
{
    std::ifstream type(tree.Sys + "/class/tty/ttyS" + std::to_string(n) + "/type");
    int value = 0;
    return (type >> value) && value != 0;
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
    static PortNumbers machine;
    return machine.DeviceOf(port);
}

PortNumbers::PortNumbers(DeviceTree tree) : FTree(std::move(tree)) {}

std::string PortNumbers::DeviceOf(int port)
{
    std::vector<std::string> uarts;
    for (long n : NumberedDevices(FTree.Dev, "ttyS")) {
        if (HasUart(FTree, n)) uarts.push_back(FTree.Dev + "/ttyS" + std::to_string(n));
    }
    std::vector<std::string> adapters;
    for (const char* prefix : {"ttyUSB", "ttyACM"}) {
        for (long n : NumberedDevices(FTree.Dev, prefix)) adapters.push_back(FTree.Dev + "/" + prefix + std::to_string(n));
    }
    const int first = static_cast<int>(uarts.size()) + 1;
    // Adapters that are still there keep their numbers; the numbers of
    // those unplugged are free again.
    std::map<std::string, int> numbered;
    std::set<int> taken;
    for (const std::string& adapter : adapters) {
        auto known = FAdapters.find(adapter);
        if (known == FAdapters.end() || known->second < first) continue;
        numbered[adapter] = known->second;
        taken.insert(known->second);
    }
    // New ones take the lowest free numbers, in the kernel's order.
    int next = first;
    for (const std::string& adapter : adapters) {
        if (numbered.count(adapter)) continue;
        while (taken.count(next)) ++next;
        numbered[adapter] = next;
        taken.insert(next);
    }
    FAdapters.swap(numbered);
    if (port >= 1 && port < first) return uarts[static_cast<size_t>(port) - 1];
    for (const auto& [adapter, number] : FAdapters) {
        if (number == port) return adapter;
    }
    return "";
}

int PortNumberOf(const std::string& portName)
{
    const std::string prefix = "\\\\.\\COM";
    if (portName.compare(0, prefix.size(), prefix) != 0) return 0;
    const char* digits = portName.c_str() + prefix.size();
    if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 9) return 0;
    return static_cast<int>(strtol(digits, nullptr, 10));
}
