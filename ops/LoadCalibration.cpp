// Has the unit calibrate itself against a known load, which must lie
// between a tenth of its full-scale value and that value.
#include <cstring>

#include "KX7_Cal_Main.h"

namespace {

// The load field of the unit's command holds six decimal digits.
bool Fits_Load_Field(int32_t value)
{
    return value >= 0 && value <= 999999;
}

}  // namespace

void TFormMain::CalBtnClick(TObject*)
{
    char command[12];
    char expected[3];

    Disable_Buttons();
    if (!Read_FS_Value()) {
        EditStatus->SetText("FS表示値の読出しエラーです ...");
        Enable_Buttons_one();
        return;
    }
    AnsiString LoadText = Edit1->Text();
    if (LoadText.Length() > 6) {
        EditStatus->SetText("荷重校正値は '６桁' にしてください ...");
        Enable_Buttons_etc();
        return;
    }
    while (LoadText.Length() < 6) LoadText = AnsiString("0") + LoadText;
    int32_t LoadValue;
    try {
        LoadValue = StrToInt(LoadText);
    } catch (...) {
        EditStatus->SetText("荷重校正値が正しくありません ...");
        Enable_Buttons_etc();
        return;
    }
    if (LoadValue < FS_Value / 10) {
        EditStatus->SetText("校正時の荷重値はＦＳ荷重値の1/10以上にしてください ...");
        Enable_Buttons_etc();
        return;
    }
    if (LoadValue > FS_Value) {
        EditStatus->SetText("校正時の荷重値はＦＳ荷重値を越えない値にしてください ...");
        Enable_Buttons_etc();
        return;
    }
    // The unit gets the value's six decimal digits, never the typed text:
    // a blank, a sign or a hexadecimal form means nothing to its load field.
    if (!Fits_Load_Field(LoadValue)) {
        EditStatus->SetText("荷重校正値が正しくありません ...");
        Enable_Buttons_etc();
        return;
    }

    strcpy(command, "SON");
    strcpy(expected, "OK");
    if (!CommPort_Command(command, expected, 50)) {
        EditStatus->SetText("コマンドエラー(1) ... ");
        Enable_Buttons_one();
        return;
    }
    EditStatus->SetText("荷重校正開始 ... ");
    Application->ProcessMessages();
    strcpy(command, (AnsiString("CL") + FS_DisplayText(LoadValue)).c_str());
    strcpy(expected, "OK");
    if (CommPort_Command(command, expected, 6000)) {
        EditStatus->SetText("荷重校正完了 ... ");
        Enable_Buttons_etc();
        return;
    }
    EditStatus->SetText(AnsiString("荷重校正エラー ... ") + expected);
    Enable_Buttons_one();
}
