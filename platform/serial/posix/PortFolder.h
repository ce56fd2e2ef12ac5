// Which device a COM port number names on this machine.
#pragma once

#include <map>
#include <string>

// The entry "com<n>" of the port folder ($KX7_COM_DIR, else
// $XDG_CONFIG_HOME/kx7-cal/ports, else ~/.config/kx7-cal/ports) when there
// is one; otherwise the device that this machine's PortNumbers give the
// number. Empty when the number names nothing.
std::string DevicePathOf(int port);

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
