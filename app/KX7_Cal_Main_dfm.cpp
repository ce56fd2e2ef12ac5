// The window description: layout in pixels at 96 dots per inch, relative to
// the client area of the parent.
#include "KX7_Cal_Main.h"

#include <string>

namespace {

const TFontDesc WindowFont{"ＭＳ Ｐゴシック", -12, false};
// LabelFont and ValueFont differ only in their last field. ValueFont is given only to Edit2 and
// Edit1, the two six-digit value boxes.
const TFontDesc LabelFont{"ＭＳ ゴシック", -16, false};
const TFontDesc ValueFont{"ＭＳ ゴシック", -16, true};
const TFontDesc LoadLabelFont{"ＭＳ Ｐゴシック", -16, false};

// For the twenty named items, index i stands for COM(i + 1), which PortDevice relies on when it
// turns an index back into a port name.
const std::vector<AnsiString> PortItems{"COM1",  "COM2",  "COM3",  "COM4",  "COM5",  "COM6",  "COM7",
                                        "COM8",  "COM9",  "COM10", "COM11", "COM12", "COM13", "COM14",
                                        "COM15", "COM16", "COM17", "COM18", "COM19", "COM20", ""};

// The eleven measuring rates that ComboBox4 offers, from 5 Hz to 1200 Hz.
const std::vector<AnsiString> FrequencyItems{"5Hz",   "10Hz",  "20Hz",  "50Hz",  "60Hz",  "100Hz",
                                             "200Hz", "400Hz", "800Hz", "960Hz", "1200Hz"};

using K = TControlKind;

// What the selected COM number opens on this machine. Tooltips are UTF-8.
std::string PortDevice(int itemIndex)
{
    // itemIndex 0 gives "COM1" and asks PortDeviceName for port 1.
    std::string port = "COM" + std::to_string(itemIndex + 1);
    std::string device = PortDeviceName(itemIndex + 1);
    // An empty device name gives "COM3 はこのパソコンにありません" for index 2. A found device gives "COM3: "
    // followed by its name.
    return device.empty() ? port + u8" はこのパソコンにありません" : port + ": " + device;
}

}  // namespace

// Controls inside a panel are placed relative to it: Label7 at 24,28 in Panel1, which sits at
// 24,56, lands at 48,84 on the client area. Only ComboBox1 carries the further PortDevice field,
// so its per-port text is worked out on the machine at run time. The last text of Edit2 and Edit1
// repeats the caption of the label beside each.
const TFormDesc& FormMainDescription()
{
    // Parents come before their children.
    static const TFormDesc description{
        "KX7 設定/校正プログラム",
        488,
        358,
        WindowFont,
        {
            {K::Edit, "EditStatus", "", 24, 16, 241, 20, "EditStatus", 6, true, nullptr, {}, ""},
            {K::Edit, "EditCom", "", 272, 16, 121, 20, "EditCom", 8, true, nullptr, {}, ""},
            {K::Panel, "Panel1", "", 24, 56, 241, 177, "", 3, true, nullptr, {}, ""},
            {K::Label, "Label7", "Panel1", 24, 28, 88, 16, "ＦＳ表示 = ", 0, false, &LabelFont, {}, ""},
            {K::Edit, "Edit2", "Panel1", 136, 24, 73, 24, "050000", 0, true, &ValueFont, {}, "ＦＳ表示 ="},
            {K::Label, "Label9", "Panel1", 24, 62, 104, 16, "計測周波数 = ", 0, false, &LabelFont, {}, ""},
            {K::DropDown, "ComboBox4", "Panel1", 136, 64, 97, 20, "ComboBox4", 3, true, nullptr, FrequencyItems,
             "計測周波数 ="},
            {K::Button, "Button1", "Panel1", 40, 128, 75, 25, "設定書換え", 1, false, nullptr, {}, ""},
            {K::Button, "Button2", "Panel1", 136, 128, 75, 25, "設定読出し", 2, false, nullptr, {}, ""},
            {K::Panel, "Panel2", "", 272, 56, 185, 73, "", 4, true, nullptr, {}, ""},
            {K::Button, "Cal_Zero_Btn", "Panel2", 48, 24, 89, 25, "ゼロ校正", 0, false, nullptr, {}, ""},
            {K::Panel, "Panel3", "", 272, 136, 185, 97, "", 5, true, nullptr, {}, ""},
            {K::Label, "Label1", "Panel3", 16, 21, 61, 16, "荷重値 =", 0, false, &LoadLabelFont, {}, ""},
            {K::Edit, "Edit1", "Panel3", 88, 17, 81, 24, "050000", 0, true, &ValueFont, {}, "荷重値 ="},
            {K::Button, "CalBtn", "Panel3", 48, 56, 89, 25, "荷重校正", 1, false, nullptr, {}, ""},
            {K::DropDownList, "ComboBox1", "", 380, 244, 73, 20, "", 2, true, nullptr, PortItems, "", PortDevice},
            {K::CheckBox, "CheckBox1", "", 256, 248, 81, 17, "38.4k Baud", 7, true, nullptr, {}, ""},
            {K::Button, "CheckBtn", "", 380, 272, 75, 25, "接続確認", 1, false, nullptr, {}, ""},
            {K::Button, "QuitBtn", "", 380, 304, 75, 25, "終了", 0, false, nullptr, {}, ""},
        }};
    // The static is built once, on the first call, and every caller gets the same object by
    // reference.
    return description;
}
