// Start-up of the built program: one copy at a time.
#include <signal.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "Codec.h"
#include "Testing.h"

extern HANDLE hMutex;  // start-up's own, held until the process ends

namespace {

const std::string Tool = KX7_CAL_PATH;

std::vector<std::string> Offscreen(const TempFolder& runtime)
{
    return {"XDG_RUNTIME_DIR=" + runtime.Path(), "QT_QPA_PLATFORM=offscreen"};
}

std::string WindowSocket(const TempFolder& runtime)
{
    return runtime.Path() + "/KX7_Cal.window";
}

// Lets this process's window answer requests while waiting.
void Pump(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Message boxes shown in this process are recorded and answered OK.
void RecordBoxes(std::vector<RecordedBox>& boxes)
{
    SetMessageBoxPresenter([&boxes](const AnsiString& text, const AnsiString& caption, UINT type) {
        boxes.push_back({text, caption, type, "", ""});
        return IDOK;
    });
}

TEST(Startup, SecondCopyIsRefusedWithAMessage)
{
    TempFolder runtime;
    Child first({Tool}, Offscreen(runtime));
    ASSERT_TRUE(WaitForListener(WindowSocket(runtime), 10000));

    std::vector<RecordedBox> boxes;
    RecordBoxes(boxes);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL), 1);
    SetMessageBoxPresenter(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, AnsiString("KX7_Calはすでに起動しています"));
    EXPECT_EQ(boxes[0].Caption, AnsiString("KX7_Cal"));
    EXPECT_EQ(boxes[0].Type, 0x10u);
    EXPECT_EQ(FormMain, nullptr);  // no window of its own
    EXPECT_TRUE(first.Running());
}

std::vector<std::string> toolkitWarnings;

// Runs start-up in this process, with the check button's handler replaced
// once the message loop runs: the tool's own handlers catch what they
// raise, so only a stand-in shows how start-up treats one that does not.
int RunWithFailingCheckButton(const std::function<void()>& fault, std::vector<RecordedBox>& boxes)
{
    // The toolkit does not support exceptions through its event loop and
    // warns when one passes.
    toolkitWarnings.clear();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        toolkitWarnings.push_back(message.toStdString());
    });
    TempFolder runtime;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    RecordBoxes(boxes);
    QTimer::singleShot(0, [fault] {
        FormMain->CheckBtn->OnClick = [fault](TObject*) { fault(); };
        QTest::mouseClick(FormMain->CheckBtn->Widget(), Qt::LeftButton);
    });
    struct Cleanup {
        ~Cleanup()
        {
            qInstallMessageHandler(nullptr);
            SetMessageBoxPresenter(nullptr);
            delete FormMain;
            FormMain = nullptr;
            CloseHandle(hMutex);
            hMutex = nullptr;
        }
    } cleanup;
    return WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL);
}

TEST(Startup, ExceptionLeavingTheMessageLoopIsShownAndEndsWithZero)
{
    std::vector<RecordedBox> boxes;
    EXPECT_EQ(RunWithFailingCheckButton([] { throw EConvertError("'12x' is not a valid integer value"); }, boxes), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, AnsiString("'12x' is not a valid integer value"));
    EXPECT_EQ(boxes[0].Caption, AnsiString("KX7_Cal"));
    EXPECT_EQ(boxes[0].Type, 0x10u);
    EXPECT_EQ(toolkitWarnings, std::vector<std::string>{});

    boxes.clear();
    EXPECT_THROW(RunWithFailingCheckButton([] { throw std::runtime_error("not the library's"); }, boxes),
                 std::runtime_error);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(toolkitWarnings, std::vector<std::string>{});
}

TEST(Startup, MutexWithoutAWindowEndsSilently)
{
    TempFolder runtime;
    Child holder({"sh", "-c", "exec 9>\"$0\" && flock 9 && exec sleep 30", runtime.Path() + "/KX7_Cal.mutex"}, {});
    ASSERT_TRUE(WaitForPath(runtime.Path() + "/KX7_Cal.mutex", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A message box would wait for its OK here; offscreen nobody presses it.
    Child second({Tool}, Offscreen(runtime));
    EXPECT_EQ(second.Wait(10000), 1);
}

TEST(Startup, StartsAgainAfterTheRunningCopyWasKilled)
{
    TempFolder runtime;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Child copy({Tool, "--ignored", "arguments"}, Offscreen(runtime));
        ASSERT_TRUE(WaitForListener(WindowSocket(runtime), 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(copy.Running());
        copy.Kill(SIGKILL);
        EXPECT_EQ(copy.Wait(5000), 128 + SIGKILL);
    }
}

TEST(Startup, OneOfSeveralCopiesStartedAtOnceRuns)
{
    XServer x;
    TempFolder runtime;
    std::vector<std::unique_ptr<Child>> copies;
    for (int i = 0; i < 8; ++i) {
        copies.push_back(std::make_unique<Child>(
            std::vector<std::string>{Tool},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.Path(), "DISPLAY=" + x.Display(),
                                     "QT_QPA_PLATFORM=xcb"}));
    }
    ASSERT_TRUE(WaitForPath(WindowSocket(runtime), 20000));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(x.VisibleWindows(Utf8FromCp932("校正プログラム")).size(), 1u);
    // Ended: refused before the running copy had its window (1), or not
    // taken by the busy X server before the guard (134).
    size_t ended = 0;
    for (auto& copy : copies) {
        int code = copy->Wait(0);
        EXPECT_TRUE(code == -1 || code == 1 || code == 128 + SIGABRT) << code;
        if (code != -1) ++ended;
    }
    // The others wait in their refusal box.
    EXPECT_EQ(x.VisibleWindows("^KX7_Cal$").size(), copies.size() - 1 - ended);
}

TEST(Startup, RefusalBringsTheRunningCopyToTheFront)
{
    XServer x;
    TempFolder runtime;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    // This process is the running copy.
    HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "KX7_Cal");
    ASSERT_EQ(mutex, nullptr);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    mutex = CreateMutexA(&security, TRUE, "KX7_Cal");
    ASSERT_NE(mutex, nullptr);
    Application->SetTitle("KX7_Cal");
    Application->CreateForm(FormMain);
    QWidget* window = FormMain->Widget();
    window->show();
    window->setWindowState(Qt::WindowMinimized);
    Pump(100);

    Child second({Tool}, {"XDG_RUNTIME_DIR=" + runtime.Path(), "DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb",
                          "XDG_ACTIVATION_TOKEN=token-42"});
    std::vector<std::string> box;
    for (int i = 0; i < 200 && box.empty(); ++i) {
        Pump(50);
        box = x.VisibleWindows("^KX7_Cal$");
    }
    ASSERT_EQ(box.size(), 1u) << "no refusal box";
    Pump(300);
    EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);  // not before the box is closed
    Shell("DISPLAY=" + x.Display() + " xdotool windowfocus --sync " + box[0] + " key Return");
    int code = -1;
    for (int i = 0; i < 200 && code < 0; ++i) {
        Pump(50);
        code = second.Wait(0);
    }
    EXPECT_EQ(code, 1);
    Pump(300);
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window->isVisible());
    EXPECT_STREQ(getenv("XDG_ACTIVATION_TOKEN"), "token-42");
    delete FormMain;
    FormMain = nullptr;
    CloseHandle(mutex);
}

}  // namespace
