// Which device a COM port number names on this machine.
#pragma once

#include <map>
#include <string>

// The entry "com<n>" of the user's port folder ($KX7_COM_DIR, else
// $XDG_CONFIG_HOME/kx7-cal/ports, else ~/.config/kx7-cal/ports) or else of
// the system's (/etc/kx7-cal/ports) when there is one; otherwise the device
// that this machine's PortNumbers give the number. Empty when the number
// names nothing.
std::string DevicePathOf(int port);

// Where COM numbers are given their devices by hand: the user's own folder
// first, then the one that root sets for every user of the machine.
struct PortFolders {
    std::string User;
    std::string System = "/etc/kx7-cal/ports";
};

// The entry "com<n>" of the folders that names port n's device, or empty:
// the user's own, else the system folder's when only root can have put it
// there. That is, the entry and every folder above it belong to root, and
// none of those folders may be written by others, unless it is sticky
// (/tmp), where others cannot replace what belongs to root. Any other
// entry of the system folder is ignored.
std::string PortEntryOf(int port, const PortFolders& folders);

// Where a machine shows its serial devices.
struct DeviceTree {
    std::string Sys = "/sys";
    std::string Dev = "/dev";
};

// COM numbers of the devices that have no entry in the port folder, given
// as Windows gives them: first the ttyS ports that have a UART behind them,
// in order; then the USB adapters (ttyUSB) and CDC-ACM devices (ttyACM).
// An adapter keeps the number it got for as long as it stays plugged in;
// one that appears takes the lowest number that is free.
class PortNumbers {
public:
    explicit PortNumbers(DeviceTree tree = DeviceTree());
    // The device that the number names now, or empty.
    std::string DeviceOf(int port);

private:
    DeviceTree FTree;
    std::map<std::string, int> FAdapters;  // device path -> its number
};

// The /dev node of the character device at path, after links: the name the
// kernel gives its number (/dev/ttyUSB0, /dev/pts/5), so that a device node
// elsewhere is known by its /dev name too. Empty when path is no character
// device.
std::string DeviceNodeOf(const std::string& path);

// Number n of a port name "\\.\COM<n>", or 0.
int PortNumberOf(const std::string& portName);

// The port folder in use.
std::string PortFolder();
