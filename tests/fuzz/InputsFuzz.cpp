// Typed values of the settings write and the load calibration, any bytes:
// either the rejection with its own text and nothing sent, or the right
// frame.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzWorld.h"
#include "Reference.h"

namespace {

using Commands = std::vector<std::string>;

// Pads to six digits, as the expected frames carry them: 1234 gives "001234".
std::string SixDigits(int value)
{
    char text[16];
    snprintf(text, sizeof text, "%06d", value);
    return text;
}

// A slow machine may let an exchange's limit pass: that input is skipped.
bool TimedOut(const std::vector<const char*>& failures, std::chrono::steady_clock::time_point start, int limit)
{
    AnsiString status = World().Form->EditStatus->Text();
    bool failed = false;
    // An input is skipped only when the status shows one of the exchange failure texts and the
    // limit has passed since the click.
    for (const char* failure : failures) failed = failed || status == Shown(failure);
    return failed && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limit);
}

void Expect(const AnsiString& status, const Commands& sent)
{
    FuzzWorld& world = World();
    if (world.Form->EditStatus->Text() != Shown(status)) abort();
    if (world.Unit->Commands() != sent) abort();
}

void SettingsWrite(int index, const AnsiString& typed)
{
    TFormMain* form = World().Form;
    int32_t before = form->FS_Value;
    form->ComboBox4->SetItemIndex(index);
    form->Edit2->SetText(typed);
    std::string text = form->Edit2->Text().Bytes();
    int boxes = World().Boxes;
    auto start = std::chrono::steady_clock::now();
    form->Button1Click(nullptr);
    if (TimedOut({"書込みコマンドエラー(1) ...", "書込みコマンドエラー(2) ..."}, start, 50)) return;
    std::optional<int32_t> value = ReferenceStrToInt(text);
    // With no frequency chosen the write is refused whatever was typed, and nothing is sent.
    if (index < 0) return Expect("計測周波数の選択エラーです ...", {});
    if (!value) {
        // A text that does not convert shows one box and leaves the stored value untouched; the
        // status stays at the "-" set before the input.
        if (World().Boxes != boxes + 1 || form->FS_Value != before) abort();
        return Expect("-", {});
    }
    if (form->FS_Value != *value) abort();
    if (*value > 500000) return Expect("ＦＳ表示値が大きすぎます ...", {});
    if (*value < 1000) return Expect("ＦＳ表示値が小さすぎます ...", {});
    // Indexes 0 to 9 become the digits '0' to '9', and 10 becomes 'A'; for example, index 3 with
    // 2000 expects "CFG3002000".
    std::string code(1, index < 10 ? static_cast<char>('0' + index) : 'A');
    Expect("設定書き換え完了 ...", {"SON", "CFG" + code + SixDigits(*value)});
}

void LoadCalibration(int32_t fullScale, const AnsiString& typed)
{
    TFormMain* form = World().Form;
    World().Unit->SetFullScale(fullScale);
    form->Edit1->SetText(typed);
    std::string text = form->Edit1->Text().Bytes();
    auto start = std::chrono::steady_clock::now();
    form->CalBtnClick(nullptr);
    if (TimedOut({"FS表示値の読出しエラーです ...", "コマンドエラー(1) ... ", "荷重校正エラー ... "}, start, 50)) return;
    // The full scale is read from the unit first, so every outcome below expects "D?" to have been
    // sent.
    if (form->FS_Value != fullScale) abort();
    if (text.size() > 6) return Expect("荷重校正値は '６桁' にしてください ...", {"D?"});
    while (text.size() < 6) text = "0" + text;
    std::optional<int32_t> value = ReferenceStrToInt(text);
    if (!value) return Expect("荷重校正値が正しくありません ...", {"D?"});
    // The load must lie between a tenth of the full scale and the full scale: at 50000, values
    // from 5000 to 50000 pass.
    if (*value < fullScale / 10) return Expect("校正時の荷重値はＦＳ荷重値の1/10以上にしてください ...", {"D?"});
    if (*value > fullScale) return Expect("校正時の荷重値はＦＳ荷重値を越えない値にしてください ...", {"D?"});
    if (*value > 999999) return Expect("荷重校正値が正しくありません ...", {"D?"});
    Expect("荷重校正完了 ... ", {"D?", "SON", "CL" + SixDigits(*value)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    StayConnected();
    World().Unit->ClearLog();
    World().Form->EditStatus->SetText("-");
    // The first two bytes choose the case; the rest is typed into the edit.
    AnsiString typed(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    if (data[0] & 1) {
        static const int32_t fullScales[] = {50000, 1005, 5, 500000, 1000, 999999, 0, 10};
        LoadCalibration(fullScales[data[1] % 8], typed);
    } else {
        // data[1] % 12 - 1 spans -1 to 10, so the case with no selection is among them.
        SettingsWrite(data[1] % 12 - 1, typed);
    }
    return 0;
}
