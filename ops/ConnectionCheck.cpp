// The connection check, and the two settings queries that later
// operations reuse.
#include <cstring>

#include "KX7_Cal_Main.h"
#include "Windows.h"

namespace {

// The unit is not identified: the port is closed again at once.
void Unit_Not_Identified(TFormMain* form)
{
    form->EditStatus->SetText("KX7 ユニット 接続エラー");
    // The port is closed before the message box, so it is released while the dialog waits for the
    // operator.
    form->CommPort_Close();
    MessageBoxA(nullptr, "KX7 ユニットが確認できません", "KX7 Cal", MB_ICONERROR | MB_OK);
    form->Enable_Buttons_one();
}

}  // namespace

// Pads the decimal text with leading zeros to at least six characters: 1234 gives "001234", while
// 1234567 stays seven characters long.
AnsiString FS_DisplayText(int32_t value)
{
    AnsiString text = IntToStr(value);
    while (text.Length() < 6) text = AnsiString("0") + text;
    return text;
}

void TFormMain::CheckBtnClick(TObject*)
{
    char command[12];
    char expected[3];
    char reply[8];

    Disable_Buttons();
    // A component left over from an earlier check is freed first, so each check works on a new
    // one.
    if (CommPort != nullptr) CommPort_Close();

    try {
        // The constructor may throw, for instance std::bad_alloc; that case becomes a null port
        // and the fatal message below.
        CommPort = new TCommPortDriver(this);
    } catch (...) {
        CommPort = nullptr;
    }
    if (CommPort == nullptr) {
        MessageBoxA(nullptr, "致命的なエラーです:TCommPortDriver", "KX7 Cal", MB_ICONERROR | MB_OK);
        Enable_Buttons_one();
        return;
    }

    SetCommPortNum();
    SetCommPortBaudRate();

    if (!CommPort->Connect()) {
        EditStatus->SetText("COMポートが開けません ...");
        CommPort_Close();
        Enable_Buttons_one();
        return;
    }
    EditCom->SetText(PortText + " /" + BaudText);
    CommPort->FlushBuffers(true, true);

    strcpy(command, "?");
    strcpy(expected, "OK");
    // The unit must return exactly OK and its end mark before more than 50 ms pass.
    if (!CommPort_Command(command, expected, 50)) {
        Unit_Not_Identified(this);
        return;
    }
    strcpy(command, "U?");
    if (!CommPort_Query(command, reply, 3, 50)) {
        Unit_Not_Identified(this);
        return;
    }
    if (reply[0] != 'K' || reply[1] != 'X' || reply[2] != '7') {
        Unit_Not_Identified(this);
        return;
    }
    // The four version bytes stay in reply, which the success status shows.
    strcpy(command, "V?");
    if (!CommPort_Query(command, reply, 4, 50)) {
        Unit_Not_Identified(this);
        return;
    }

    // From here on a failure leaves the port open, unlike the identification failures above.
    if (!Read_Frequency()) {
        EditStatus->SetText("計測周波数の読出しエラーです ...");
        Enable_Buttons_one();
        return;
    }
    ComboBox4->SetItemIndex(Freq_Index);

    if (!Read_FS_Value()) {
        EditStatus->SetText("FS表示値の読出しエラーです ...");
        Enable_Buttons_one();
        return;
    }

    EditStatus->SetText(AnsiString("KX7 ユニット接続確認できました : ") + reply);
    Enable_Buttons_etc();
}

bool TFormMain::Read_Frequency()
{
    char command[12];
    char reply[8];

    strcpy(command, "F?");
    if (!CommPort_Query(command, reply, 2, 50)) {
        Freq_Index = 0;
        return false;
    }
    // Only the second reply byte counts: '0' to '9' give index 0 to 9 and 'A' gives 10; anything
    // else, or no reply, gives index 0 and false.
    char code = reply[1];
    if (code == 'A') {
        Freq_Index = 10;
        return true;
    }
    if (code >= '0' && code <= '9') {
        Freq_Index = code - '0';
        return true;
    }
    Freq_Index = 0;
    return false;
}

bool TFormMain::Read_FS_Value()
{
    char command[12];
    char reply[8];

    strcpy(command, "D?");
    bool read = CommPort_Query(command, reply, 6, 50);
    if (read) {
        try {
            // All six characters: a NUL byte among them, as line noise
            // gives, is no digit.
            FS_Value = StrToInt(AnsiString(reply, 6));
        } catch (...) {
            read = false;
        }
    }
    // A failed read or parse shows "---" and leaves FS_Value at 0.
    if (!read) {
        Edit2->SetText("---");
        FS_Value = 0;
        return false;
    }
    Edit2->SetText(FS_DisplayText(FS_Value));
    return true;
}
