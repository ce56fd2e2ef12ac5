// The four operations of a connected window: settings read, settings
// write, zero calibration and load calibration.
#include <QEvent>
#include <QLineEdit>
#include <QTimer>

#include "Codec.h"
#include "QtForms.h"
#include "Testing.h"

namespace {

using kx7sim::Piece;
using Commands = std::vector<std::string>;

class Operations : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Every test starts connected, with the unit's calibration time set to 100 ms.
        Unit->SetCalibrationMs(100);
        Connect();
    }

    // The unit answers one command otherwise (or not at all); on a fresh
    // connection the operation must end in that failure's words, in the idle
    // control set, and show its start text only when its long wait began.
    struct UnitFailure {
        const char* Name;
        const char* Command;
        // Each reply piece pairs a delay in ms with the text sent, as in {7000, "OK\r"} below.
        std::vector<Piece> Reply;
        bool Silent;
        AnsiString Status;
        Commands Received;
    };
    // startAfter is the number of commands that must have been received before the operation's
    // start text is expected to have been painted.
    void ExpectUnitFailures(TButton* button, const std::vector<UnitFailure>& cases, const AnsiString& startText,
                            size_t startAfter);

    // Type sets the text directly, without any key events.
    void Type(TEdit* edit, const AnsiString& text) { edit->SetText(text); }
    void TypeFrequency(const char* text)
    {
        // The text goes into the list's inner QLineEdit, so it can match no item at all, such as
        // "12Hz".
        static_cast<QLineEdit*>(WidgetOf(Form)->findChild<QWidget*>("ComboBox4")->findChild<QLineEdit*>())
            ->setText(text);
    }
};

// Records what the status line showed on screen while an operation ran.
class PaintedStatus : public QObject {
public:
    explicit PaintedStatus(TEdit* status) : FStatus(status) { WidgetOf(status)->installEventFilter(this); }
    ~PaintedStatus() override { WidgetOf(FStatus)->removeEventFilter(this); }
    std::vector<AnsiString> Texts;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A text is recorded only when the widget is painted, and a repeated text only once, so
        // the list shows what appeared on screen rather than every SetText.
        if (event->type() == QEvent::Paint && (Texts.empty() || Texts.back() != FStatus->Text())) {
            Texts.push_back(FStatus->Text());
        }
        // Returning false lets the paint go on as usual.
        return false;
    }

private:
    TEdit* FStatus;
};

bool Contains(const std::vector<AnsiString>& texts, const AnsiString& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void Operations::ExpectUnitFailures(TButton* button, const std::vector<UnitFailure>& cases,
                                    const AnsiString& startText, size_t startAfter)
{
    // Each case reconnects first and gets its own PaintedStatus, so nothing carries over from the
    // case before.
    for (const UnitFailure& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<PaintedStatus> painted;
        RunCase(
            [&] {
                Reconnect();
                Script(c.Command, c.Reply, c.Silent);
                // With 50000 and the frequency list at item 1, the write's frame is CFG1050000, as
                // the cases expect.
                Type(Form->Edit2, "50000");
                painted = std::make_unique<PaintedStatus>(Form->EditStatus);
                Click(button);
            },
            c.Received);
        EXPECT_EQ(Form->EditStatus->Text(), c.Status);
        EXPECT_EQ(ControlSet(), Idle);
        EXPECT_EQ(Unit->Commands(), c.Received);
        EXPECT_TRUE(Form->CommPort->Connected());
        if (!startText.IsEmpty()) {
            // With startAfter 1, for example, "SON silent" received only one command and must not
            // show the start text, while "CZ answered NG" received two and must show it.
            EXPECT_EQ(Contains(painted->Texts, startText), c.Received.size() > startAfter);
        }
    }
}

TEST_F(Operations, SettingsReadShowsTheUnitsSettings)
{
    // Frequency code 'A' reads back as "1200Hz" and full scale 500 as "000500", replacing what was
    // typed before.
    Unit->SetFrequencyCode('A');
    Unit->SetFullScale(500);
    Type(Form->Edit2, "123456");
    TypeFrequency("7Hz");
    Click(Form->Button2);
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("設定読出し完了 ..."));
    EXPECT_EQ(Form->ComboBox4->Text(), AnsiString("1200Hz"));
    EXPECT_EQ(Form->Edit2->Text(), AnsiString("000500"));
    EXPECT_EQ(Form->FS_Value, 500);
    EXPECT_EQ(ControlSet(), Connected);
    EXPECT_EQ(Unit->Commands(), (Commands{"F?", "D?"}));
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(Operations, SettingsReadFailures)
{
    // "F?" fails: the typed value and the chosen frequency stay.
    Type(Form->Edit2, "77777");
    Form->ComboBox4->SetItemIndex(4);
    Unit->Answer("F?", {{0, "FZ\r"}});
    Click(Form->Button2);
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("計測周波数の読出しエラーです ..."));
    EXPECT_EQ(Form->Edit2->Text(), AnsiString("77777"));
    EXPECT_EQ(Form->ComboBox4->ItemIndex(), 4);
    // Freq_Index stays 0 while the list shows item 4.
    EXPECT_EQ(Form->Freq_Index, 0);
    EXPECT_EQ(ControlSet(), Idle);
    EXPECT_EQ(Unit->Commands(), (Commands{"F?"}));
    EXPECT_TRUE(Form->CommPort->Connected());

    // "D?" fails: the frequency just read is shown, the value is not.
    RunCase(
        [&] {
            Reconnect();
            // Code '8' is shown as "800Hz", even though the read fails afterwards at "D?".
            Unit->SetFrequencyCode('8');
            Unit->Silent("D?");
            Click(Form->Button2);
        },
        {"F?", "D?"});
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("FS表示値の読出しエラーです ..."));
    EXPECT_EQ(Form->ComboBox4->Text(), AnsiString("800Hz"));
    // After "D?" fails, the placeholder returns and FS_Value is cleared to 0.
    EXPECT_EQ(Form->Edit2->Text(), AnsiString("---"));
    EXPECT_EQ(Form->FS_Value, 0);
    EXPECT_EQ(ControlSet(), Idle);
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(Operations, SettingsWriteInputsAndFrames)
{
    const struct {
        const char* Value;
        int Item;  // -1: "12Hz" typed into the list
        AnsiString Status;
        const char* Frame;  // null: nothing sent
    } cases[] = {
        {"500000", 0, "設定書き換え完了 ...", "CFG0500000"},
        {"500001", 0, "ＦＳ表示値が大きすぎます ...", nullptr},
        {"1000", 10, "設定書き換え完了 ...", "CFGA001000"},
        {"999", 10, "ＦＳ表示値が小さすぎます ...", nullptr},
        {"-5000", 3, "ＦＳ表示値が小さすぎます ...", nullptr},
        {"12345", 5, "設定書き換え完了 ...", "CFG5012345"},
        {"  20000", 9, "設定書き換え完了 ...", "CFG9020000"},
        {"$C350", 2, "設定書き換え完了 ...", "CFG2050000"},
        {"0x3E8", 1, "設定書き換え完了 ...", "CFG1001000"},
        {"50000", -1, "計測周波数の選択エラーです ...", nullptr},
        {"abc", -1, "計測周波数の選択エラーです ...", nullptr},
    };
    // A frame is "CFG", then the item's code (0 to 9, or A for item 10), then the value padded to
    // six digits: "1000" at item 10 gives CFGA001000. Accepted values run from 1000 to 500000;
    // leading spaces, "$" and "0x" are read, so "$C350" is 50000 and "0x3E8" is 1000.
    for (auto c : cases) {
        SCOPED_TRACE(c.Value);
        AnsiString listText;
        RunCase(
            [&] {
                Reconnect();
                Form->EditStatus->SetText("before");
                Type(Form->Edit2, c.Value);
                if (c.Item < 0) {
                    // "12Hz" matches no item, so the write stops at the frequency check, even when
                    // the value is "abc".
                    TypeFrequency("12Hz");
                } else {
                    Form->ComboBox4->SetItemIndex(c.Item);
                }
                // The list text is taken before the click so the test can show that the write
                // leaves it unchanged.
                listText = Form->ComboBox4->Text();
                Click(Form->Button1);
            },
            c.Frame ? Commands{"SON", c.Frame} : Commands{});
        EXPECT_EQ(Form->EditStatus->Text(), c.Status);
        EXPECT_EQ(ControlSet(), Connected);
        EXPECT_EQ(Unit->Commands(), (c.Frame ? Commands{"SON", c.Frame} : Commands{}));
        EXPECT_EQ(Form->Edit2->Text(), AnsiString(c.Value));
        EXPECT_EQ(Form->ComboBox4->Text(), listText);
        EXPECT_TRUE(Boxes.empty());
    }
    // The unit keeps the last frame it accepted: "0x3E8" at item 1.
    EXPECT_EQ(Unit->FullScale(), 1000);  // the last frame written
    EXPECT_EQ(Unit->FrequencyCode(), '1');
}

TEST_F(Operations, SettingsWriteValueThatIsNoNumber)
{
    // Each of these texts is no integer (empty, a trailing letter, an inner space or full-width
    // digits), so a box is shown instead of any command.
    for (const char* text : {"", "12a", "1 000", "１２３４"}) {
        SCOPED_TRACE(text);
        Boxes.clear();
        Form->EditStatus->SetText("before");
        Type(Form->Edit2, text);
        Click(Form->Button1);
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, AnsiString("ＦＳ表示値に値を入力してください"));
        EXPECT_EQ(Boxes[0].Caption, AnsiString("KX7 Cal"));
        EXPECT_EQ(Boxes[0].Type, 0x10u);
        EXPECT_EQ(Boxes[0].SetMeanwhile, Connected);
        EXPECT_EQ(Form->EditStatus->Text(), AnsiString("before"));
        // FS_Value keeps the 50000 it had after Connect.
        EXPECT_EQ(Form->FS_Value, 50000);
        EXPECT_EQ(ControlSet(), Connected);
        EXPECT_TRUE(Unit->Commands().empty());
    }
}

TEST_F(Operations, SettingsWriteUnitFailures)
{
    // The number in brackets in the status tells whether the write failed at SON (1) or at the CFG
    // frame (2).
    ExpectUnitFailures(Form->Button1,
                       {
                           {"SON answered NG", "SON", {{0, "NG\r"}}, false, "書込みコマンドエラー(1) ...", {"SON"}},
                           {"SON silent", "SON", {}, true, "書込みコマンドエラー(1) ...", {"SON"}},
                           {"CFG silent", "CFG", {}, true, "書込みコマンドエラー(2) ...", {"SON", "CFG1050000"}},
                           {"CFG answered NG", "CFG", {{0, "NG\r"}}, false, "書込みコマンドエラー(2) ...",
                            {"SON", "CFG1050000"}},
                       },
                       "", 0);
}

TEST_F(Operations, ZeroCalibrationShowsItsStartTextDuringTheWait)
{
    // A 400 ms calibration gives the status line time to be painted with the start text.
    Unit->SetCalibrationMs(400);
    std::string setDuringWait;
    AnsiString statusDuringWait;
    std::unique_ptr<PaintedStatus> painted;
    RunCase(
        [&] {
            Reconnect();
            // When the second command, CZ, arrives, the calibration's wait is under way.
            WhenReceived(2, [&] {
                setDuringWait = ControlSet();
                statusDuringWait = Form->EditStatus->Text();
            });
            painted = std::make_unique<PaintedStatus>(Form->EditStatus);
            Click(Form->Cal_Zero_Btn);
        },
        {"SON", "CZ"});
    EXPECT_EQ(statusDuringWait, AnsiString("ゼロ校正開始 ... "));
    EXPECT_EQ(setDuringWait, Busy);
    EXPECT_TRUE(Contains(painted->Texts, "ゼロ校正開始 ... "));
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("ゼロ校正完了 ..."));
    EXPECT_EQ(ControlSet(), Connected);
    EXPECT_EQ(Unit->Commands(), (Commands{"SON", "CZ"}));
}

TEST_F(Operations, ZeroCalibrationFailures)
{
    ExpectUnitFailures(Form->Cal_Zero_Btn,
                       {
                           {"SON silent", "SON", {}, true, "コマンドエラー(1) ...", {"SON"}},
                           {"CZ answered NG", "CZ", {{0, "NG\r"}}, false, "ゼロ校正エラー ... NG", {"SON", "CZ"}},
                           // A second after the limit: the tool must have given up by then.
                           {"CZ answered late", "CZ", {{7000, "OK\r"}}, false, "ゼロ校正エラー ... ", {"SON", "CZ"}},
                       },
                       "ゼロ校正開始 ... ", 1);
}

// A second before the limit: the tool's thread may be late by that much.
TEST_F(Operations, ZeroCalibrationAnsweredAfterFiveSeconds)
{
    RunCase(
        [&] {
            Reconnect();
            // An answer after 5000 ms still counts as success.
            Unit->Answer("CZ", {{5000, "OK\r"}});
            Click(Form->Cal_Zero_Btn);
        },
        {"SON", "CZ"});
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("ゼロ校正完了 ..."));
    EXPECT_EQ(ControlSet(), Connected);
}

// The load must be at least a tenth of the full scale that "D?" reads, and at most the full scale
// itself: 5000 to 50000 for 50000. For 1005, 100 passes and 99 fails, and for 5, an empty load (0)
// passes; both fit a tenth with the remainder dropped. The frame is "CL" followed by six digits.
TEST_F(Operations, LoadCalibrationBoundsAndFrames)
{
    const AnsiString done = "荷重校正完了 ... ";
    const AnsiString tooSmall = "校正時の荷重値はＦＳ荷重値の1/10以上にしてください ...";
    const AnsiString tooBig = "校正時の荷重値はＦＳ荷重値を越えない値にしてください ...";
    const AnsiString sixDigits = "荷重校正値は '６桁' にしてください ...";
    const AnsiString notValid = "荷重校正値が正しくありません ...";
    const struct {
        int FullScale;
        const char* Load;
        AnsiString Status;
        const char* Frame;  // null: only "D?" was sent
    } cases[] = {
        {50000, "050000", done, "CL050000"},
        {50000, "50001", tooBig, nullptr},
        {50000, "5000", done, "CL005000"},
        {50000, "4999", tooSmall, nullptr},
        {1005, "100", done, "CL000100"},
        {1005, "99", tooSmall, nullptr},
        {50000, "", tooSmall, nullptr},
        {5, "", done, "CL000000"},
        {50000, "0050000", sixDigits, nullptr},
        {50000, "１２３", notValid, nullptr},
        {50000, "-1000", notValid, nullptr},
        {50000, "-50000", tooSmall, nullptr},
        {50000, " 12345", done, "CL012345"},
        {50000, "+05000", done, "CL005000"},
        {50000, "$0C350", done, "CL050000"},
        {50000, "12 345", notValid, nullptr},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.Load);
        RunCase(
            [&] {
                Reconnect();
                Unit->SetFullScale(c.FullScale);
                Type(Form->Edit1, c.Load);
                Click(Form->CalBtn);
            },
            c.Frame ? Commands{"D?", "SON", c.Frame} : Commands{"D?"});
        EXPECT_EQ(Form->EditStatus->Text(), c.Status);
        EXPECT_EQ(ControlSet(), Connected);
        EXPECT_EQ(Unit->Commands(), (c.Frame ? Commands{"D?", "SON", c.Frame} : Commands{"D?"}));
        EXPECT_EQ(Form->Edit1->Text(), AnsiString(c.Load));
        // Each run also leaves the full scale that "D?" read in FS_Value and in Edit2.
        EXPECT_EQ(Form->FS_Value, c.FullScale);
        EXPECT_EQ(Form->Edit2->Text(), FS_DisplayText(c.FullScale));
    }
}

TEST_F(Operations, LoadCalibrationValueBeyondSixDigitsIsNotSent)
{
    // $FFFFF equals the full scale read, so it passes the bounds but has seven digits, more than
    // the frame holds.
    Unit->Answer("D?", {{0, "$FFFFF\r"}});  // 1048575
    Type(Form->Edit1, "$FFFFF");
    Click(Form->CalBtn);
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("荷重校正値が正しくありません ..."));
    EXPECT_EQ(ControlSet(), Connected);
    EXPECT_EQ(Unit->Commands(), (Commands{"D?"}));
}

TEST_F(Operations, LoadCalibrationShowsItsStartTextDuringTheWait)
{
    Unit->SetCalibrationMs(400);
    AnsiString statusDuringWait;
    std::unique_ptr<PaintedStatus> painted;
    RunCase(
        [&] {
            Reconnect();
            // The third command is the CL frame, sent once the wait has begun.
            WhenReceived(3, [&] { statusDuringWait = Form->EditStatus->Text(); });
            painted = std::make_unique<PaintedStatus>(Form->EditStatus);
            Click(Form->CalBtn);
        },
        {"D?", "SON", "CL050000"});
    EXPECT_EQ(statusDuringWait, AnsiString("荷重校正開始 ... "));
    EXPECT_TRUE(Contains(painted->Texts, "荷重校正開始 ... "));
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("荷重校正完了 ... "));
}

TEST_F(Operations, LoadCalibrationUnitFailures)
{
    ExpectUnitFailures(
        Form->CalBtn,
        {
            {"D? silent", "D?", {}, true, "FS表示値の読出しエラーです ...", {"D?"}},
            {"D? not a number", "D?", {{0, "ABCDEF\r"}}, false, "FS表示値の読出しエラーです ...", {"D?"}},
            {"SON silent", "SON", {}, true, "コマンドエラー(1) ... ", {"D?", "SON"}},
            {"CL answered NG", "CL", {{0, "NG\r"}}, false, "荷重校正エラー ... NG", {"D?", "SON", "CL050000"}},
            {"CL silent", "CL", {}, true, "荷重校正エラー ... ", {"D?", "SON", "CL050000"}},
        },
        "荷重校正開始 ... ", 2);
    // The last case failed after a successful "D?", so Edit2 still shows the full scale that was
    // read.
    EXPECT_EQ(Form->Edit2->Text(), AnsiString("050000"));
    Reconnect();
    Unit->Silent("D?");
    Click(Form->CalBtn);
    // A failing "D?" puts the placeholder back in Edit2.
    EXPECT_EQ(Form->Edit2->Text(), AnsiString("---"));
}

}  // namespace
