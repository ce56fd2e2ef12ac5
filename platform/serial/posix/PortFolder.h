// Which device a COM port number names on this machine.
#pragma once

#include <string>

// The entry "com<n>" of the port folder ($KX7_COM_DIR, else
// $XDG_CONFIG_HOME/kx7-cal/ports, else ~/.config/kx7-cal/ports) when there
// is one; otherwise the n-th of /dev/ttyS0, /dev/ttyS1, ... (up to the first
// missing), then /dev/ttyUSB*, then /dev/ttyACM*, in numeric order. Empty
// when the number names nothing.
std::string DevicePathOf(int port);

// The /dev node of the character device at path, after links: the name the
// kernel gives its number (/dev/ttyUSB0, /dev/pts/5), so that a device node
// elsewhere is known by its /dev name too. Empty when path is no character
// device.
std::string DeviceNodeOf(const std::string& path);

// Number n of a port name "\\.\COM<n>", or 0.
int PortNumberOf(const std::string& portName);

// The port folder in use.
std::string PortFolder();
