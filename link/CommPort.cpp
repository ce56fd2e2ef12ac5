// Choice of port and speed, and the end of a connection.
#include "KX7_Cal_Main.h"

void TFormMain::SetCommPortNum()
{
    // ItemIndex counts from 0, so entry 0 gives COM1; PortText reads back Port, which SetPort
    // leaves as it was while the port is open.
    CommPort->SetPort(ComboBox1->ItemIndex() + 1);
    PortText = AnsiString("COM") + IntToStr(CommPort->Port);
}

void TFormMain::SetCommPortBaudRate()
{
    if (CheckBox1->Checked()) {
        CommPort->SetBaudRate(br38400);
        BaudText = "38.4k baud";
    } else {
        CommPort->SetBaudRate(br115200);
        BaudText = "115.2k baud";
    }
}

void TFormMain::CommPort_Close()
{
    if (CommPort != nullptr) {
        CommPort->Disconnect();
        delete CommPort;
        // Queries and commands then fail at once.
        CommPort = nullptr;
    }
}
