// Has the unit calibrate its zero point.
#include <cstring>

#include "KX7_Cal_Main.h"

void TFormMain::Cal_Zero_BtnClick(TObject*)
{
    char command[12];
    char expected[3];

    Disable_Buttons();
    strcpy(command, "SON");
    strcpy(expected, "OK");
    if (!CommPort_Command(command, expected, 50)) {
        EditStatus->SetText("コマンドエラー(1) ...");
        Enable_Buttons_one();
        return;
    }
    // The start text shows before the long wait.
    EditStatus->SetText("ゼロ校正開始 ... ");
    Application->ProcessMessages();
    strcpy(command, "CZ");
    strcpy(expected, "OK");
    if (CommPort_Command(command, expected, 6000)) {
        EditStatus->SetText("ゼロ校正完了 ...");
        Enable_Buttons_etc();
        return;
    }
    EditStatus->SetText(AnsiString("ゼロ校正エラー ... ") + expected);
    Enable_Buttons_one();
}
