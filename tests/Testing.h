// What the tests share: a window and a simulated unit in a port folder of
// their own, recorded message boxes, and readable texts.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KX7_Cal_Main.h"
#include "Processes.h"
#include "SimUnit.h"
#include "System.h"
#include "Windows.h"

// Texts print as UTF-8 when a test fails.
void PrintTo(const AnsiString& text, std::ostream* out);

struct RecordedBox {
    AnsiString Text;
    AnsiString Caption;
    UINT Type;
    AnsiString StatusMeanwhile;  // the status line while the box was shown
    std::string SetMeanwhile;    // the control set meanwhile
};

// The line as the unit speaks it: 8 data bits, no parity, one stop bit,
// no flow control, every byte passed unchanged.
void ExpectRaw8N1(const termios& settings);

// Whether the terminal is in exclusive mode, as another opener sees it;
// true when it cannot be opened to tell.
bool InExclusiveMode(const std::string& device);

// Whether the unit received only the first of the expected commands, fewer
// than all. The steps before the one that a case is about are answered
// normally: only a reply that the machine delivered after its limit stops
// the tool there, and a fault would stop it every time.
bool StoppedShortOf(const kx7sim::SimUnit& unit, const std::vector<std::string>& expected);

// A temporary port folder, set as KX7_COM_DIR for the test's lifetime.
class PortFolderFixture {
public:
    PortFolderFixture();
    ~PortFolderFixture();
    const std::string& Path() const { return FFolder.Path(); }

private:
    TempFolder FFolder;
};

// The main window as start-up creates it, a simulated unit on COM3 and the
// message boxes shown, which are answered OK at once.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void Click(TButton* button);
    // The enabled state of the seven controls of the control sets, in the
    // order ComboBox1, Button1, Button2, Cal_Zero_Btn, CalBtn, CheckBtn,
    // CheckBox1, as "1" and "0".
    std::string ControlSet() const;
    void SetChecked(TCheckBox* box, bool checked);
    void SelectPort(int index);
    // A successful connection check with the unit's settings, as set-up:
    // run again when a late reply failed it.
    void Connect();
    // As before any check: the port closed, the idle control set.
    void StartOver();
    // A fresh successful check, the unit answering normally again.
    void Reconnect();
    // The unit answers the command with the pieces, or not at all.
    void Script(const char* command, const std::vector<kx7sim::Piece>& reply, bool silent);
    // Runs a case, which sets itself up, with the unit's log cleared, and
    // runs it again while the tool stops short of the commands that the case
    // expects the unit to receive (see StoppedShortOf); boxes of an attempt
    // run again are not the case's.
    void RunCase(const std::function<void()>& run, const std::vector<std::string>& expected);
    // The same, run again while `again` holds after it: for tests whose
    // subject is what many runs leave behind, not their outcomes.
    void RunCaseWhile(const std::function<void()>& run, const std::function<bool()>& again);
    // Message boxes of the real toolkit from now on, not recorded.
    void ShowRealBoxes();
    // Runs `then` once, in the window's thread, as soon as the unit has
    // received `count` commands: while the tool waits for the reply to the
    // last of them, which it takes only after handling its window's events.
    void WhenReceived(size_t count, std::function<void()> then);

    PortFolderFixture Ports;
    std::unique_ptr<kx7sim::SimUnit> Unit;
    TFormMain* Form = nullptr;
    std::vector<RecordedBox> Boxes;

private:
    void RecordBoxes();
    bool FRealBoxes = false;
    std::unique_ptr<QTimer> FWatch;
};

// How often a step that is not the subject of a test runs before the test
// gives up on it.
constexpr int Attempts = 5;

constexpr const char* Idle = "1000011";
constexpr const char* Connected = "0111100";
constexpr const char* Busy = "0000000";

// Starts `count` copies of the tool at the same instant, offscreen, with
// their runtime folder. Exactly one passes the guard: it listens as the
// application window; the refused ones wait in their box (which nobody
// closes offscreen) or have ended with 1.
void ExpectOneOfCopiesStartedAtOncePasses(const std::string& tool, int count, const std::string& runtime);
