// Reads the unit's measurement frequency and full-scale value again.
#include "KX7_Cal_Main.h"

void TFormMain::Button2Click(TObject*)
{
    Disable_Buttons();
    // The two reads run in order, and a failed frequency read skips the full-scale read.
    if (!Read_Frequency()) {
        EditStatus->SetText("計測周波数の読出しエラーです ...");
        Enable_Buttons_one();
        return;
    }
    // Freq_Index 0 to 10 selects the matching entry, the same index that Button1Click writes back.
    ComboBox4->SetItemIndex(Freq_Index);
    if (!Read_FS_Value()) {
        EditStatus->SetText("FS表示値の読出しエラーです ...");
        Enable_Buttons_one();
        return;
    }
    Edit2->SetText(FS_DisplayText(FS_Value));
    EditStatus->SetText("設定読出し完了 ...");
    Enable_Buttons_etc();
}
