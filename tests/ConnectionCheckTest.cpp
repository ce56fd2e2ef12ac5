// The connection check through the window, against the simulated unit.
#include "Testing.h"

namespace {

using kx7sim::Piece;
using Commands = std::vector<std::string>;

// The status text the check must leave for every failure before the model and identification are
// confirmed.
const AnsiString NotIdentified = "KX7 ユニット 接続エラー";

// One failure scenario. Command names the command the unit answers with Reply or leaves Silent.
// Box says whether the one message box appears, PortOpen whether the port stays open, and Received
// lists the commands the unit must have got before the check stopped.
struct Outcome {
    const char* Name;
    const char* Command;  // the command the unit answers otherwise
    std::vector<Piece> Reply;
    bool Silent;
    AnsiString Status;
    bool Box;
    bool PortOpen;
    Commands Received;
};

class ConnectionCheck : public WindowTest {};

TEST_F(ConnectionCheck, SucceedsWithAKX7Unit)
{
    // Code '5' must give index 5 and "100Hz". The default full scale of 50000 is shown zero-padded
    // to six digits as "050000".
    Unit->SetFrequencyCode('5');
    Click(Form->CheckBtn);
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("KX7 ユニット接続確認できました : V102"));
    EXPECT_EQ(Form->EditCom->Text(), AnsiString("COM3 /115.2k baud"));
    EXPECT_EQ(ControlSet(), Connected);
    EXPECT_TRUE(Boxes.empty());
    ASSERT_NE(Form->CommPort, nullptr);
    EXPECT_TRUE(Form->CommPort->Connected());
    EXPECT_EQ(Form->Freq_Index, 5);
    EXPECT_EQ(Form->ComboBox4->Text(), AnsiString("100Hz"));
    EXPECT_EQ(Form->FS_Value, 50000);
    EXPECT_EQ(Form->Edit2->Text(), AnsiString("050000"));
    EXPECT_EQ(Form->PortText, AnsiString("COM3"));
    EXPECT_EQ(Form->BaudText, AnsiString("115.2k baud"));
    // The check sends its five commands in this order, each ended by a carriage return and with
    // nothing in between.
    EXPECT_EQ(Unit->Commands(), (Commands{"?", "U?", "V?", "F?", "D?"}));
    EXPECT_EQ(Unit->Bytes(), "?\rU?\rV?\rF?\rD?\r");
}

TEST_F(ConnectionCheck, EveryFailureInItsOwnWords)
{
    // In these rows, a failure up to "V?" closes the port and shows a message box, while a failure
    // at "F?" or "D?" leaves the port open and shows no box. Received always ends at the failing
    // command.
    const Outcome outcomes[] = {
        {"silent unit", "?", {}, true, NotIdentified, true, false, {"?"}},
        {"? answered otherwise", "?", {{0, "NG\r"}}, false, NotIdentified, true, false, {"?"}},
        {"model in lower case", "U?", {{0, "kx7\r"}}, false, NotIdentified, true, false, {"?", "U?"}},
        {"other model", "U?", {{0, "KX8\r"}}, false, NotIdentified, true, false, {"?", "U?"}},
        {"short model", "U?", {{0, "KX\r"}}, false, NotIdentified, true, false, {"?", "U?"}},
        {"no identification", "V?", {}, true, NotIdentified, true, false, {"?", "U?", "V?"}},
        {"frequency code B", "F?", {{0, "FB\r"}}, false, "計測周波数の読出しエラーです ...", false, true,
         {"?", "U?", "V?", "F?"}},
        {"frequency code blank", "F?", {{0, "F \r"}}, false, "計測周波数の読出しエラーです ...", false, true,
         {"?", "U?", "V?", "F?"}},
        {"frequency silent", "F?", {}, true, "計測周波数の読出しエラーです ...", false, true, {"?", "U?", "V?", "F?"}},
        {"full scale not a number", "D?", {{0, "ABCDEF\r"}}, false, "FS表示値の読出しエラーです ...", false, true,
         {"?", "U?", "V?", "F?", "D?"}},
        {"full scale with a blank inside", "D?", {{0, "12 345\r"}}, false, "FS表示値の読出しエラーです ...", false,
         true, {"?", "U?", "V?", "F?", "D?"}},
        {"full scale silent", "D?", {}, true, "FS表示値の読出しエラーです ...", false, true,
         {"?", "U?", "V?", "F?", "D?"}},
    };
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.Name);
        RunCase(
            [&] {
                // Rebuilding the fixture for each case means no port, unit rule or message box
                // carries over from the case before.
                TearDown();
                SetUp();
                Boxes.clear();
                // Code '7' tells the outcomes apart. When only "D?" fails, "F?" has already set
                // the list to index 7. When an earlier step fails, the list keeps index 1.
                Unit->SetFrequencyCode('7');
                Script(o.Command, o.Reply, o.Silent);
                Click(Form->CheckBtn);
            },
            o.Received);
        EXPECT_EQ(Form->EditStatus->Text(), o.Status);
        EXPECT_EQ(Form->EditCom->Text(), AnsiString("COM3 /115.2k baud"));
        EXPECT_EQ(ControlSet(), Idle);
        EXPECT_EQ(Unit->Commands(), o.Received);
        if (o.Box) {
            ASSERT_EQ(Boxes.size(), 1u);
            EXPECT_EQ(Boxes[0].Text, AnsiString("KX7 ユニットが確認できません"));
            EXPECT_EQ(Boxes[0].Caption, AnsiString("KX7 Cal"));
            EXPECT_EQ(Boxes[0].Type, 0x10u);
            // The status and control set are captured while the box is up, so the failure text is
            // shown, and the controls are Busy, before the box appears.
            EXPECT_EQ(Boxes[0].StatusMeanwhile, NotIdentified);
            EXPECT_EQ(Boxes[0].SetMeanwhile, Busy);
        } else {
            EXPECT_TRUE(Boxes.empty());
        }
        EXPECT_EQ(Form->CommPort != nullptr, o.PortOpen);
        if (o.PortOpen) {
            EXPECT_TRUE(Form->CommPort->Connected());
        }
        bool fullScaleRead = o.Command == std::string("D?");
        EXPECT_EQ(Form->ComboBox4->ItemIndex(), fullScaleRead ? 7 : 1);
        EXPECT_EQ(Form->Edit2->Text(), AnsiString("---"));
        EXPECT_EQ(Form->FS_Value, 0);
        // A failed frequency read sets Freq_Index to 0, even though the list itself stays at index
        // 1.
        if (o.Command == std::string("F?")) {
            EXPECT_EQ(Form->Freq_Index, 0);
        }
    }
}

TEST_F(ConnectionCheck, PortThatCannotBeOpened)
{
    // With the unit gone there is no device to open. The check fails before sending anything, so
    // EditCom shows "---".
    Unit.reset();  // no com3 in the port folder
    Click(Form->CheckBtn);
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("COMポートが開けません ..."));
    EXPECT_EQ(Form->EditCom->Text(), AnsiString("---"));
    EXPECT_EQ(ControlSet(), Idle);
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Form->CommPort, nullptr);

    Unit = std::make_unique<kx7sim::SimUnit>(Ports.Path(), 3);
    // A second driver already holding COM3 must make the window's open fail as well.
    TCommPortDriver other(nullptr);  // another program holds the port
    other.SetPort(3);
    ASSERT_TRUE(other.Connect());
    Click(Form->CheckBtn);
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("COMポートが開けません ..."));
    EXPECT_EQ(Form->CommPort, nullptr);
}

// A program that reads the line with no lock of any kind would take the
// unit's replies; the port is not opened at all.
TEST_F(ConnectionCheck, PortThatAnotherProgramHoldsOpen)
{
    // The shell opens the slave side for reading and writing through "<>", with the path passed as
    // $0. The check must refuse the port without sending a byte, and the check after cat ends must
    // work.
    auto cat = HoldingProgram("cat <>\"$0\" >/dev/null", Unit->SlavePath());
    ASSERT_NE(cat, nullptr);
    Click(Form->CheckBtn);
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("COMポートが開けません ..."));
    EXPECT_EQ(ControlSet(), Idle);
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Form->CommPort, nullptr);
    EXPECT_TRUE(Unit->Commands().empty());
    cat.reset();
    Connect();
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("KX7 ユニット接続確認できました : V102"));
}

TEST_F(ConnectionCheck, FullScaleRepliesAndFrequencyCodes)
{
    // The full scale takes a leading blank, a plus sign and a '$' hex prefix. For example,
    // "$00FFF" is 0xFFF, which is 4095, shown zero-padded as "004095".
    const struct {
        const char* Reply;
        int Value;
        const char* Shown;
    } values[] = {{"000500", 500, "000500"}, {"050000", 50000, "050000"}, {"500000", 500000, "500000"},
                  {" 12345", 12345, "012345"}, {"+00042", 42, "000042"}, {"$00FFF", 4095, "004095"}};
    for (auto v : values) {
        SCOPED_TRACE(v.Reply);
        RunCase(
            [&] {
                StartOver();
                Unit->Answer("D?", {{0, std::string(v.Reply) + "\r"}});
                Click(Form->CheckBtn);
            },
            {"?", "U?", "V?", "F?", "D?"});
        EXPECT_EQ(ControlSet(), Connected);
        EXPECT_EQ(Form->FS_Value, v.Value);
        EXPECT_EQ(Form->Edit2->Text(), AnsiString(v.Shown));
    }
    const struct {
        const char* Reply;
        int Index;
        const char* Item;
    } codes[] = {{"xA\r", 10, "1200Hz"}, {"F0\r", 0, "5Hz"}, {"?9\r", 9, "960Hz"}};
    for (auto c : codes) {
        SCOPED_TRACE(c.Reply);
        RunCase(
            [&] {
                StartOver();
                Unit->Answer("F?", {{0, c.Reply}});
                Click(Form->CheckBtn);
            },
            {"?", "U?", "V?", "F?"});
        EXPECT_EQ(ControlSet(), Connected);
        EXPECT_EQ(Form->Freq_Index, c.Index);
        EXPECT_EQ(Form->ComboBox4->Text(), AnsiString(c.Item));
    }
}

TEST_F(ConnectionCheck, SpeedAndPortChoices)
{
    // Checking CheckBox1 makes the tool set the port to 38400 bit/s, which the unit reports back.
    SetChecked(Form->CheckBox1, true);
    Connect();
    EXPECT_EQ(Form->EditCom->Text(), AnsiString("COM3 /38.4k baud"));
    EXPECT_EQ(Unit->LineSpeed(), 38400);

    // The unit on COM21 answers normally too.
    kx7sim::SimUnit unit21(Ports.Path(), 21);
    Form->Enable_Buttons_one();
    SetChecked(Form->CheckBox1, false);
    // Port indexes are zero-based, so index 20 selects COM21.
    SelectPort(20);
    Connect();
    EXPECT_EQ(Form->PortText, AnsiString("COM21"));
    EXPECT_EQ(Form->EditCom->Text(), AnsiString("COM21 /115.2k baud"));
    EXPECT_EQ(ControlSet(), Connected);
    EXPECT_EQ(unit21.LineSpeed(), 115200);
}

TEST_F(ConnectionCheck, NextCheckClosesThePortLeftOpenFirst)
{
    // "FB" is no valid code, so the check stops at "F?" with the port still open. The next check
    // must close that port and start over.
    Unit->Answer("F?", {{0, "FB\r"}});
    RunCase([&] { Click(Form->CheckBtn); }, {"?", "U?", "V?", "F?"});
    ASSERT_NE(Form->CommPort, nullptr);
    EXPECT_EQ(ControlSet(), Idle);
    Unit->Normal("F?");
    Click(Form->CheckBtn);
    EXPECT_EQ(ControlSet(), Connected);
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("KX7 ユニット接続確認できました : V102"));
}

TEST_F(ConnectionCheck, IdentificationIsShownAsReceived)
{
    Unit->SetIdentification("a b!");
    RunCase([&] { Click(Form->CheckBtn); }, {"?", "U?", "V?"});
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("KX7 ユニット接続確認できました : a b!"));
}

TEST_F(ConnectionCheck, CommPortCloseTwiceDoesNothingMore)
{
    Connect();
    Form->CommPort_Close();
    EXPECT_EQ(Form->CommPort, nullptr);
    Form->CommPort_Close();
    EXPECT_EQ(Form->CommPort, nullptr);
}

}  // namespace
