// Writes a new full-scale value and measurement frequency into the unit,
// both in one settings frame.
#include <cstring>

#include "KX7_Cal_Main.h"
#include "Windows.h"

namespace {

// "0" to "9" for the codes 0 to 9, "A" for code 10.
char Frequency_Code(int32_t index)
{
    // Indexes 0 to 9 become their digit, and any index of 10 or more gives 'A'.
    return index < 10 ? static_cast<char>('0' + index) : 'A';
}

}  // namespace

void TFormMain::Button1Click(TObject*)
{
    char command[12];
    char expected[3];

    // The range 0 to 10 matches the codes that Read_Frequency accepts and Frequency_Code turns
    // into one character.
    Freq_Index = ComboBox4->ItemIndex();
    if (Freq_Index < 0 || Freq_Index > 10) {
        EditStatus->SetText("計測周波数の選択エラーです ...");
        return;
    }
    // These checks run before Disable_Buttons, so their early returns leave the buttons as they
    // were.
    try {
        FS_Value = StrToInt(Edit2->Text());
    } catch (...) {
        MessageBoxA(nullptr, "ＦＳ表示値に値を入力してください", "KX7 Cal", MB_ICONERROR | MB_OK);
        return;
    }
    // The range 1000 to 500000 keeps the value within FS_DisplayText's six digits.
    if (FS_Value > 500000) {
        EditStatus->SetText("ＦＳ表示値が大きすぎます ...");
        return;
    }
    if (FS_Value < 1000) {
        EditStatus->SetText("ＦＳ表示値が小さすぎます ...");
        return;
    }

    Disable_Buttons();
    strcpy(command, "SON");
    strcpy(expected, "OK");
    if (!CommPort_Command(command, expected, 50)) {
        EditStatus->SetText("書込みコマンドエラー(1) ...");
        Enable_Buttons_one();
        return;
    }
    // For example, index 10 and 20000 give "CFGA020000", ten characters; with the carriage return
    // and NUL that EndCommand appends, it fills command[12] exactly.
    AnsiString frame = AnsiString("CFG") + AnsiString(std::string(1, Frequency_Code(Freq_Index))) +
                       FS_DisplayText(FS_Value);
    strcpy(command, frame.c_str());
    strcpy(expected, "OK");
    if (!CommPort_Command(command, expected, 2000)) {
        EditStatus->SetText("書込みコマンドエラー(2) ...");
        Enable_Buttons_one();
        return;
    }
    Enable_Buttons_etc();
    EditStatus->SetText("設定書き換え完了 ...");
}
