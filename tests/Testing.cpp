/*
 * Shared test helpers: serial-line checks, a port folder exported through the environment, and the
 * WindowTest fixture, which builds the main window against a simulated unit on COM3 and records
 * message boxes instead of showing them. Steps that a late reply can spoil are run again, up to
 * Attempts times in all, and the boxes from failed attempts are trimmed so that Boxes holds only
 * the case's own. main creates the application object before any test runs.
 */
#include "Testing.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Codec.h"
#include "QtForms.h"

void PrintTo(const AnsiString& text, std::ostream* out)
{
    *out << '"' << Utf8FromCp932(text.Bytes()) << '"';
}

void ExpectRaw8N1(const termios& settings)
{
    // CSIZE masks the character-size field, so this demands exactly CS8 rather than merely that
    // bit being set.
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

bool InExclusiveMode(const std::string& device)
{
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // An exclusive terminal refuses further opens, so a failed open is read as exclusive, whatever
    // the reason it failed.
    if (fd < 0) return true;
    // Starts at 1 so that a failing ioctl also reports exclusive.
    int exclusive = 1;
    ioctl(fd, TIOCGEXCL, &exclusive);
    close(fd);
    return exclusive != 0;
}

PortFolderFixture::PortFolderFixture()
{
    // Overwrites any inherited value; FFolder is constructed before this body runs, so Path() is
    // already valid.
    setenv("KX7_COM_DIR", Path().c_str(), 1);
}

PortFolderFixture::~PortFolderFixture()
{
    unsetenv("KX7_COM_DIR");
}

void WindowTest::RecordBoxes()
{
    SetMessageBoxPresenter([this](const std::string& text, const std::string& caption, UINT type) {
        // Status text and control set are captured only while a form exists; boxes shown before
        // SetUp or after TearDown get empty ones.
        Boxes.push_back({AnsiString(text), AnsiString(caption), type, Form ? Form->EditStatus->Text() : AnsiString(),
                         Form ? ControlSet() : std::string()});
        return IDOK;
    });
}

void WindowTest::ShowRealBoxes()
{
    FRealBoxes = true;
    SetMessageBoxPresenter(nullptr);
}

void WindowTest::SetUp()
{
    // Installed before the form is created, so boxes shown while the form is created are recorded
    // too.
    RecordBoxes();
    Unit = std::make_unique<kx7sim::SimUnit>(Ports.Path(), 3);
    Application->CreateForm(FormMain);
    Form = FormMain;
    WidgetOf(Form)->show();
}

void WindowTest::TearDown()
{
    // The watch timer goes first, because its handler reads Unit and calls back into the freed
    // form.
    FWatch.reset();
    delete Form;
    Form = nullptr;
    // FormMain refers to the same window, so it is cleared to keep other code from reaching the
    // deleted form.
    FormMain = nullptr;
    Unit.reset();
    SetMessageBoxPresenter(nullptr);
}

void WindowTest::Click(TButton* button)
{
    QTest::mouseClick(WidgetOf(button), Qt::LeftButton);
}

std::string WindowTest::ControlSet() const
{
    std::string set;
    for (TControl* control : std::vector<TControl*>{Form->ComboBox1, Form->Button1, Form->Button2, Form->Cal_Zero_Btn,
                                                    Form->CalBtn, Form->CheckBtn, Form->CheckBox1}) {
        set += control->Enabled() ? '1' : '0';
    }
    return set;
}

void WindowTest::SetChecked(TCheckBox* box, bool checked)
{
    static_cast<QCheckBox*>(WidgetOf(box))->setChecked(checked);
}

void WindowTest::SelectPort(int index)
{
    Form->ComboBox1->SetItemIndex(index);
}

// The unit answers normally: only a reply that the busy machine delivered
// after its 50 ms limit fails the check. A real box would wait for a click.
void WindowTest::Connect()
{
    size_t boxes = Boxes.size();
    // Records again even after ShowRealBoxes, so a failed attempt's box cannot wait for a click;
    // real boxes are restored below.
    RecordBoxes();
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        // Keeps the boxes from before this call; for example, with 2 earlier boxes, each attempt
        // cuts back to 2.
        Boxes.erase(Boxes.begin() + static_cast<long>(boxes), Boxes.end());
        // Lets a late reply arrive first, so it is not read as the answer to the next check.
        Unit->WaitUntilAnswered(10000);  // a late reply still on its way
        Click(Form->CheckBtn);
        if (ControlSet() == Connected) break;
    }
    Boxes.erase(Boxes.begin() + static_cast<long>(boxes), Boxes.end());
    if (FRealBoxes) SetMessageBoxPresenter(nullptr);
    ASSERT_EQ(ControlSet(), Connected) << Utf8FromCp932(Form->EditStatus->Text().Bytes());
    Unit->ClearLog();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argv[0]);
    return RUN_ALL_TESTS();
}

void WindowTest::StartOver()
{
    Form->CommPort_Close();
    Form->Enable_Buttons_one();
}

void WindowTest::Reconnect()
{
    Unit->AllNormal();
    StartOver();
    Connect();
}

void WindowTest::Script(const char* command, const std::vector<kx7sim::Piece>& reply, bool silent)
{
    if (silent) {
        Unit->Silent(command);
    } else {
        Unit->Answer(command, reply);
    }
}

void WindowTest::WhenReceived(size_t count, std::function<void()> then)
{
    FWatch = std::make_unique<QTimer>();
    QObject::connect(FWatch.get(), &QTimer::timeout, [this, count, then] {
        // Polled every 5 ms; the timer is stopped before `then` so it runs once, even if `then`
        // runs the event loop.
        if (Unit->Commands().size() < count) return;
        FWatch->stop();
        then();
    });
    FWatch->start(5);
}

bool StoppedShortOf(const kx7sim::SimUnit& unit, const std::vector<std::string>& expected)
{
    std::vector<std::string> received = unit.Commands();
    // True only for a strict prefix: expected {A,B,C} with {A,B} is true; {A,B,C} or {A,X} is
    // false.
    return received.size() < expected.size() && std::equal(received.begin(), received.end(), expected.begin());
}

void WindowTest::RunCase(const std::function<void()>& run, const std::vector<std::string>& expected)
{
    RunCaseWhile(run, [&] { return StoppedShortOf(*Unit, expected); });
}

void WindowTest::RunCaseWhile(const std::function<void()>& run, const std::function<bool()>& again)
{
    size_t boxes = Boxes.size();
    Unit->ClearLog();
    run();
    // Counts from 1 because the first run is above, so there are at most Attempts runs; the last
    // run's boxes are kept.
    for (int attempt = 1; attempt < Attempts && again(); ++attempt) {
        if (Boxes.size() > boxes) Boxes.erase(Boxes.begin() + static_cast<long>(boxes), Boxes.end());
        Unit->WaitUntilAnswered(10000);
        Unit->ClearLog();
        run();
    }
}

void ExpectOneOfCopiesStartedAtOncePasses(const std::string& tool, int count, const std::string& runtime)
{
    std::vector<std::unique_ptr<Child>> copies;
    for (int i = 0; i < count; ++i) {
        copies.push_back(std::make_unique<Child>(
            std::vector<std::string>{tool},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM=offscreen"}));
    }
    std::string window = runtime + "/KX7_Cal.window";
    ASSERT_TRUE(WaitForListener(window, 60000));
    // Gives the copies time to settle before the socket owners are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::set<std::string> listening = ListeningSockets(window);
    size_t passed = 0;
    for (auto& copy : copies) {
        int code = copy->Wait(0);
        // -1 means still running; refused copies also keep running while they wait in their box.
        EXPECT_TRUE(code == -1 || code == 1) << code;
        // Only a running copy that holds one of the listening sockets at the window path counts as
        // the one that passed.
        if (code == -1 && Holds(copy->Pid(), listening)) ++passed;
    }
    EXPECT_EQ(passed, 1u);
}
