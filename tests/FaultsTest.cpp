// Faults on the line: a unit that goes away, ports that cannot be used,
// floods and NUL bytes, and long runs; each ends in its own failure text
// within its time limit, leaks no descriptor, and the next connection check
// works as a fresh one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "Testing.h"

namespace {

using kx7sim::Piece;
using Clock = std::chrono::steady_clock;

class Faults : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Unit->SetCalibrationMs(0);
        Connect();
        Baseline = OpenDescriptors();
    }

    // Runs an operation and returns how long it took, in ms.
    double Timed(TButton* button)
    {
        auto start = Clock::now();
        Click(button);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    // A new unit on COM3 and a fresh check: it must succeed, with no more
    // descriptors open than before the fault.
    void ExpectFreshCheck()
    {
        Unit.reset();
        Unit = std::make_unique<kx7sim::SimUnit>(Ports.Path(), 3);
        StartOver();
        Boxes.clear();
        Connect();
        EXPECT_EQ(ControlSet(), Connected);
        EXPECT_EQ(Form->EditStatus->Text(), AnsiString("KX7 ユニット接続確認できました : V102"));
        EXPECT_EQ(OpenDescriptors(), Baseline);
    }

    int Baseline = 0;
};

TEST_F(Faults, UnitGoesAwayDuringEachKindOfWait)
{
    const struct {
        const char* Name;
        TButton* TFormMain::*Button;
        const char* Command;
        int Limit;
        AnsiString Status;
    } cases[] = {
        {"50 ms, settings read", &TFormMain::Button2, "F?", 50, "計測周波数の読出しエラーです ..."},
        {"2000 ms, settings write", &TFormMain::Button1, "CFG", 2000, "書込みコマンドエラー(2) ..."},
        {"6000 ms, zero calibration", &TFormMain::Cal_Zero_Btn, "CZ", 6000, "ゼロ校正エラー ... "},
        {"6000 ms, load calibration", &TFormMain::CalBtn, "CL", 6000, "荷重校正エラー ... "},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.Name);
        double took = 0;
        // Only a late reply to a command before the one that sends the unit
        // away stops the operation short of it (see StoppedShortOf).
        for (int attempt = 0; attempt < Attempts && !Unit->Gone(); ++attempt) {
            Reconnect();
            Unit->GoAwayOn(c.Command, 20);
            Form->Edit2->SetText("50000");
            took = Timed(Form->*c.Button);
        }
        EXPECT_EQ(Form->EditStatus->Text(), c.Status);
        EXPECT_EQ(ControlSet(), Idle);
        EXPECT_TRUE(Unit->Gone());
        // Given up after the limit, and not seconds after it.
        EXPECT_GT(took, c.Limit);
        EXPECT_LT(took, c.Limit + 3000);
        ExpectFreshCheck();
    }
}

// The unit goes away as soon as the tool, having taken the answer, asks for
// more: a unit that hung up before the tool read its answer would take the
// answer with it.
TEST_F(Faults, UnitGoesAwayRightAfterAnAnswer)
{
    double took = 0;
    for (int attempt = 0; attempt < Attempts && !Unit->Gone(); ++attempt) {
        Reconnect();
        Unit->Answer("F?", {{0, "F3\r"}});
        Unit->GoAwayOn("D?", 0);
        took = Timed(Form->Button2);
    }
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("FS表示値の読出しエラーです ..."));
    EXPECT_EQ(Form->ComboBox4->Text(), AnsiString("50Hz"));
    EXPECT_EQ(ControlSet(), Idle);
    EXPECT_LT(took, 2000);  // the send gives up after 500 ms without progress
    ExpectFreshCheck();
}

TEST_F(Faults, UnitGoneBeforeTheCheck)
{
    Unit->GoAway();
    StartOver();
    Click(Form->CheckBtn);
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("COMポートが開けません ..."));
    EXPECT_EQ(Form->CommPort, nullptr);
    ExpectFreshCheck();
}

TEST_F(Faults, PortEntriesThatAreNoDevice)
{
    Form->CommPort_Close();
    std::string folder = Ports.Path();
    std::ofstream(folder + "/com5") << "a file";
    mkdir((folder + "/com6").c_str(), 0700);
    for (int index : {4, 5}) {
        SCOPED_TRACE(index);
        Form->Enable_Buttons_one();
        SelectPort(index);
        Click(Form->CheckBtn);
        EXPECT_EQ(Form->EditStatus->Text(), AnsiString("COMポートが開けません ..."));
        EXPECT_EQ(ControlSet(), Idle);
        EXPECT_EQ(OpenDescriptors(), Baseline - 1);
    }
    SelectPort(2);
    ExpectFreshCheck();
}

// Root opens any device, so the check runs in a child that is not root.
TEST_F(Faults, DeviceTheUserMayNotOpen)
{
    if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
    chmod(Ports.Path().c_str(), 0755);
    std::string device = Unit->SlavePath();
    struct stat before{};
    stat(device.c_str(), &before);
    Form->CommPort_Close();
    auto connectsAsNobody = [] {
        pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            TCommPortDriver port(nullptr);
            port.SetPort(3);
            _exit(port.Connect() ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    chmod(device.c_str(), 0666);
    EXPECT_EQ(connectsAsNobody(), 1);  // the way to the device is open
    chmod(device.c_str(), 0600);
    EXPECT_EQ(connectsAsNobody(), 0);
    chmod(device.c_str(), before.st_mode & 07777);
    Form->Enable_Buttons_one();
    ExpectFreshCheck();
}

TEST_F(Faults, FloodsAndNulBytes)
{
    const struct {
        const char* Name;
        TButton* TFormMain::*Button;
        const char* Command;
        std::vector<Piece> Reply;
        AnsiString Status;
        std::vector<std::string> Received;
    } cases[] = {
        {"flood to CZ", &TFormMain::Cal_Zero_Btn, "CZ", {{0, std::string(3000, 'X')}}, "ゼロ校正エラー ... XX",
         {"SON", "CZ"}},
        {"flood to D?", &TFormMain::Button2, "D?", {{0, std::string(3000, '7')}}, "設定読出し完了 ...", {"F?", "D?"}},
        {"NUL bytes to CZ", &TFormMain::Cal_Zero_Btn, "CZ", {{0, std::string(3, '\0')}}, "ゼロ校正エラー ... ",
         {"SON", "CZ"}},
        {"NUL in the full scale", &TFormMain::Button2, "D?", {{0, std::string("050\0\0\0\r", 7)}},
         "FS表示値の読出しエラーです ...", {"F?", "D?"}},
        {"NUL as frequency code", &TFormMain::Button2, "F?", {{0, std::string("F\0\r", 3)}},
         "計測周波数の読出しエラーです ...", {"F?"}},
        {"pieces with pauses", &TFormMain::Cal_Zero_Btn, "CZ", {{0, "O"}, {1000, "K"}, {1000, "\r"}},
         "ゼロ校正完了 ...", {"SON", "CZ"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RunCase(
            [&] {
                Reconnect();
                Unit->Answer(c.Command, c.Reply);
                Click(Form->*c.Button);
            },
            c.Received);
        EXPECT_EQ(Form->EditStatus->Text(), c.Status);
        Unit->AllNormal();
        StartOver();
        Connect();
        EXPECT_EQ(ControlSet(), Connected);
        EXPECT_EQ(OpenDescriptors(), Baseline);
    }
    EXPECT_EQ(Form->FS_Value, 50000);
}

TEST_F(Faults, BytesSentUnaskedBetweenExchanges)
{
    const std::string unasked("OK\rNG\r\0\0garbage", 15);
    Unit->SendUnasked(unasked);
    ASSERT_TRUE(WaitUntilQueued(Unit->SlavePath(), static_cast<int>(unasked.size()), 5000));
    Click(Form->Button2);
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("設定読出し完了 ..."));
    Unit->SendUnasked("E1\r");
    ASSERT_TRUE(WaitUntilQueued(Unit->SlavePath(), 3, 5000));
    Click(Form->Cal_Zero_Btn);
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("ゼロ校正完了 ..."));
}

// The subject is what so many runs leave behind: a run that a late reply
// of the normally answering unit made fail runs again.
TEST_F(Faults, ThousandChecksAndHundredOfEachOperation)
{
    for (int i = 0; i < 1000; ++i) {
        bool fail = i % 2;
        RunCaseWhile(
            [&] {
                if (fail) {
                    Unit->Answer("U?", {{0, "KX8\r"}});
                } else {
                    Unit->Normal("U?");
                }
                Form->Enable_Buttons_one();
                Click(Form->CheckBtn);
            },
            [&] { return ControlSet() != (fail ? Idle : Connected); });
        ASSERT_EQ(ControlSet(), fail ? Idle : Connected) << i;
    }
    EXPECT_EQ(Boxes.size(), 500u);
    Unit->Normal("U?");
    Form->Enable_Buttons_one();
    Connect();
    int afterChecks = OpenDescriptors();
    EXPECT_EQ(afterChecks, Baseline);
    Form->Edit2->SetText("50000");
    for (int i = 0; i < 100; ++i) {
        for (TButton* button : {Form->Button2, Form->Button1, Form->Cal_Zero_Btn, Form->CalBtn}) {
            RunCaseWhile(
                [&] {
                    if (ControlSet() != Connected) Reconnect();
                    Click(button);
                },
                [&] { return ControlSet() != Connected; });
            ASSERT_EQ(ControlSet(), Connected) << i;
        }
    }
    EXPECT_EQ(OpenDescriptors(), afterChecks);
}

}  // namespace
