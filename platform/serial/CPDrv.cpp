#include "CPDrv.h"

// The port name is the component's own on every platform; each backend
// tells what device it opens.
void TCommPortDriver::SetPort(int port)
{
    if (Connected()) return;
    Port = port;
    if (port != 0) PortName = AnsiString("\\\\.\\COM") + IntToStr(port);
}
