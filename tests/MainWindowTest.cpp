// The main window: its description, initial state, lists and quitting.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "Codec.h"
#include "PortFolder.h"
#include "QtForms.h"
#include "Testing.h"

namespace {

using Clock = std::chrono::steady_clock;

class MainWindow : public WindowTest {
protected:
    // findChild searches every descendant, so controls inside Panel1 to Panel3 are found by name
    // as well; an unknown name gives null, which LayoutOfTheDescription asserts against.
    QWidget* Widget(const char* name) { return WidgetOf(Form)->findChild<QWidget*>(name); }
    // The tooltip that the control shows where the pointer rests on it.
    std::string ToolTip(const char* name)
    {
        // The ToolTip help event is sent at point 5,5 inside the control before toolTip() is read,
        // so any text the control sets while handling that event is in place when it is returned.
        QWidget* control = Widget(name);
        QHelpEvent event(QEvent::ToolTip, QPoint(5, 5), control->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(control, &event);
        return control->toolTip().toStdString();
    }
};

// A fresh form: both lists show their first choices, the value boxes hold placeholders, the
// controls are in the idle set, and the full scale, frequency index, baud and port texts start at
// zero or empty with no port object yet.
TEST_F(MainWindow, InitialState)
{
    EXPECT_EQ(Form->ComboBox1->Text(), AnsiString("COM3"));
    EXPECT_EQ(Form->ComboBox4->Text(), AnsiString("10Hz"));
    // Index 1 is "10Hz", the second item of the frequency list, whose item 0 is "5Hz".
    EXPECT_EQ(Form->ComboBox4->ItemIndex(), 1);
    EXPECT_EQ(Form->Edit2->Text(), AnsiString("---"));
    EXPECT_EQ(Form->EditCom->Text(), AnsiString("---"));
    EXPECT_EQ(Form->Edit1->Text(), AnsiString("050000"));
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("COM番号を選んで接続確認して下さい"));
    EXPECT_FALSE(Form->CheckBox1->Checked());
    EXPECT_EQ(ControlSet(), Idle);
    // These six controls stay enabled whichever control set is active, including the idle one.
    for (TControl* always : std::vector<TControl*>{Form->QuitBtn, Form->ComboBox4, Form->Edit1, Form->Edit2,
                                                   Form->EditStatus, Form->EditCom}) {
        EXPECT_TRUE(always->Enabled());
    }
    EXPECT_EQ(Form->FS_Value, 0);
    EXPECT_EQ(Form->Freq_Index, 0);
    EXPECT_EQ(Form->BaudText, AnsiString(""));
    EXPECT_EQ(Form->PortText, AnsiString(""));
    EXPECT_EQ(Form->CommPort, nullptr);
    // The FormMain global points at the same form object the fixture holds.
    EXPECT_EQ(FormMain, Form);
}

// Each of the three methods sets one control set: Enable_Buttons_etc gives Connected,
// Disable_Buttons gives Busy with Quit and the frequency list still usable, and Enable_Buttons_one
// returns to Idle.
TEST_F(MainWindow, ControlSetsSwitchExactlyTheirSevenControls)
{
    Form->Enable_Buttons_etc();
    EXPECT_EQ(ControlSet(), Connected);
    Form->Disable_Buttons();
    EXPECT_EQ(ControlSet(), Busy);
    EXPECT_TRUE(Form->QuitBtn->Enabled());
    EXPECT_TRUE(Form->ComboBox4->Enabled());
    Form->Enable_Buttons_one();
    EXPECT_EQ(ControlSet(), Idle);
}

TEST_F(MainWindow, LayoutOfTheDescription)
{
    QWidget* window = WidgetOf(Form);
    // The window title is passed through Cp932FromUtf8 so that it compares as an AnsiString with
    // the literal.
    EXPECT_EQ(AnsiString(Cp932FromUtf8(window->windowTitle().toStdString())), AnsiString("KX7 設定/校正プログラム"));
    EXPECT_EQ(window->size(), QSize(488, 358));
    // A minimum size equal to the maximum size keeps the window at 488 x 358, with no resizing.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & (Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint));

    // Each row holds the object name, the parent's object name, the geometry within that parent
    // and the caption, if one is checked. Controls placed directly on the form have a parent whose
    // object name is empty.
    const struct {
        const char* Name;
        const char* Parent;
        int Left, Top, Width, Height;
        const char* Text;
    } controls[] = {
        {"EditStatus", "", 24, 16, 241, 20, nullptr},     {"EditCom", "", 272, 16, 121, 20, nullptr},
        {"Panel1", "", 24, 56, 241, 177, nullptr},        {"Edit2", "Panel1", 136, 24, 73, 24, nullptr},
        {"ComboBox4", "Panel1", 136, 64, 97, 20, nullptr}, {"Button1", "Panel1", 40, 128, 75, 25, "設定書換え"},
        {"Button2", "Panel1", 136, 128, 75, 25, "設定読出し"}, {"Panel2", "", 272, 56, 185, 73, nullptr},
        {"Cal_Zero_Btn", "Panel2", 48, 24, 89, 25, "ゼロ校正"}, {"Panel3", "", 272, 136, 185, 97, nullptr},
        {"Edit1", "Panel3", 88, 17, 81, 24, nullptr},      {"CalBtn", "Panel3", 48, 56, 89, 25, "荷重校正"},
        {"ComboBox1", "", 380, 244, 73, 20, nullptr},      {"CheckBox1", "", 256, 248, 81, 17, "38.4k Baud"},
        {"CheckBtn", "", 380, 272, 75, 25, "接続確認"},    {"QuitBtn", "", 380, 304, 75, 25, "終了"},
    };
    for (auto c : controls) {
        SCOPED_TRACE(c.Name);
        QWidget* widget = Widget(c.Name);
        ASSERT_NE(widget, nullptr);
        // Checking the parent first means the geometry is in the panel's coordinates: Edit2 at
        // 136,24 lies inside Panel1, which sits at 24,56 on the form.
        EXPECT_EQ(widget->parentWidget()->objectName(), QString(c.Parent));
        EXPECT_EQ(widget->geometry(), QRect(c.Left, c.Top, c.Width, c.Height));
        if (c.Text) {
            // Only the rows with a caption (the buttons and the check box) have their text
            // property compared; a null Text skips this check.
            EXPECT_EQ(widget->property("text").toString().toStdString(), Utf8FromCp932(c.Text));
        }
    }
    // For labels only the position is fixed. Their width just has to reach their size hint, and
    // the font is checked by family and pixel size.
    const struct {
        const char* Name;
        const char* Parent;
        int Left, Top;
        const char* Text;
        const char* Family;
        int Pixels;
    } labels[] = {
        {"Label7", "Panel1", 24, 28, "ＦＳ表示 = ", "IPAGothic", 16},
        {"Label9", "Panel1", 24, 62, "計測周波数 = ", "IPAGothic", 16},
        {"Label1", "Panel3", 16, 21, "荷重値 =", "IPAPGothic", 16},
    };
    for (auto l : labels) {
        SCOPED_TRACE(l.Name);
        auto* label = WidgetOf(Form)->findChild<QLabel*>(l.Name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->parentWidget()->objectName(), QString(l.Parent));
        EXPECT_EQ(label->pos(), QPoint(l.Left, l.Top));
        EXPECT_EQ(label->text().toStdString(), Utf8FromCp932(l.Text));
        EXPECT_GE(label->width(), label->sizeHint().width());  // sized to its caption
        // QFontInfo reports the family that was actually matched on this system, not the one
        // requested, so this check also fails when that font is not installed.
        EXPECT_EQ(QFontInfo(label->font()).family().toStdString(), l.Family);
        EXPECT_EQ(label->font().pixelSize(), l.Pixels);
    }
    // Controls without a font of their own inherit the window's 12-pixel IPAPGothic; the two value
    // boxes below use bold IPAGothic instead.
    EXPECT_EQ(QFontInfo(window->font()).family().toStdString(), "IPAPGothic");
    EXPECT_EQ(window->font().pixelSize(), 12);
    for (const char* bold : {"Edit1", "Edit2"}) {
        EXPECT_TRUE(Widget(bold)->font().bold()) << bold;
        EXPECT_EQ(QFontInfo(Widget(bold)->font()).family().toStdString(), "IPAGothic") << bold;
    }
}

TEST_F(MainWindow, TabStopsAndAccessibleNames)
{
    for (const char* name : {"Button1", "Button2", "Cal_Zero_Btn", "CalBtn", "CheckBtn", "QuitBtn"}) {
        // Buttons are left out of the Tab order, while the edits, lists and check box below are in
        // it.
        EXPECT_FALSE(Widget(name)->focusPolicy() & Qt::TabFocus) << name;
    }
    for (const char* name : {"EditStatus", "EditCom", "Edit1", "Edit2", "ComboBox1", "ComboBox4", "CheckBox1"}) {
        EXPECT_TRUE(Widget(name)->focusPolicy() & Qt::TabFocus) << name;
    }
    // The accessible names are the label captions without the trailing space that Label7 has on
    // screen.
    EXPECT_EQ(Widget("Edit2")->accessibleName().toStdString(), Utf8FromCp932("ＦＳ表示 ="));
    EXPECT_EQ(Widget("Edit1")->accessibleName().toStdString(), Utf8FromCp932("荷重値 ="));
    // Every QLineEdit of the window is checked, except the one inside the editable ComboBox4; the
    // others must be editable and accept at least 1 << 20 = 1048576 characters.
    for (auto* line : WidgetOf(Form)->findChildren<QLineEdit*>()) {
        if (line->parent()->objectName() == "ComboBox4") continue;
        EXPECT_FALSE(line->isReadOnly()) << line->objectName().toStdString();
        EXPECT_GE(line->maxLength(), 1 << 20) << line->objectName().toStdString();
    }
}

TEST_F(MainWindow, PortListHasTwentyOneFixedItems)
{
    auto* list = static_cast<QComboBox*>(Widget("ComboBox1"));
    EXPECT_FALSE(list->isEditable());
    // The 21 items are COM1 to COM20 at indexes 0 to 19, followed by one empty item at index 20.
    ASSERT_EQ(list->count(), 21);
    EXPECT_EQ(list->itemText(0), "COM1");
    EXPECT_EQ(list->itemText(19), "COM20");
    EXPECT_EQ(list->itemText(20), "");
    // Choosing the empty item is allowed, and the form's ItemIndex follows it.
    SelectPort(20);
    EXPECT_EQ(Form->ComboBox1->ItemIndex(), 20);
}

TEST_F(MainWindow, PortListTooltipNamesTheDevice)
{
    auto tooltip = [this] { return ToolTip("ComboBox1"); };
    // The stat of the simulated unit's slave supplies its device number, which mknod below reuses
    // to make a second node for the same device.
    struct stat slave{};
    ASSERT_EQ(stat(Unit->SlavePath().c_str(), &slave), 0);
    // The com5 entry is a link whose target does not exist, so the tooltip for COM5 says the port
    // is not on this PC.
    ASSERT_EQ(symlink("/nonexistent/tty", (Ports.Path() + "/com5").c_str()), 0);
    // No com21 entry: the machine's own serial devices decide.
    std::string fallback = DeviceNodeOf(DevicePathOf(21));
    std::string none = Utf8FromCp932(" はこのパソコンにありません");
    std::vector<std::pair<int, std::string>> cases = {
        {3, "COM3: " + Unit->SlavePath()},  // the link's device, not the link
        {5, "COM5" + none},
        {21, fallback.empty() ? "COM21" + none : "COM21: " + fallback},
    };
    // Creating a character device node needs privileges the test run may not have; the COM4 case
    // is added only when mknod succeeds.
    if (mknod((Ports.Path() + "/com4").c_str(), S_IFCHR | 0600, slave.st_rdev) == 0) {
        cases.push_back({4, "COM4: " + Unit->SlavePath()});  // a device node outside /dev
    }
    for (const auto& [number, text] : cases) {
        SCOPED_TRACE(number);
        // SelectPort takes a zero-based index, so port N is item N-1; COM21 is index 20, the empty
        // item.
        SelectPort(number - 1);
        EXPECT_EQ(tooltip(), text);
    }
}

// The status line's tooltip: its whole text, which the line may be too
// narrow for, and after a port that did not open, why and what to do next.
TEST_F(MainWindow, StatusLineTooltipShowsTheWholeStatusAndWhyAPortDidNotOpen)
{
    QWidget* line = Widget("EditStatus");
    auto tooltip = [this] { return ToolTip("EditStatus"); };
    auto status = [this] { return Utf8FromCp932(Form->EditStatus->Text().Bytes()); };
    // com5 links to a device that is missing, so the connection check on COM5 cannot open its
    // port.
    ASSERT_EQ(symlink("/nonexistent/ttyUSB9", (Ports.Path() + "/com5").c_str()), 0);
    // Before anything has failed, the tooltip is exactly the status text.
    EXPECT_EQ(tooltip(), status());
    SelectPort(4);
    Click(Form->CheckBtn);
    // After the failed open, two lines follow the status. One names the link's target and says
    // that the device does not exist; the other advises plugging in a USB adapter and then
    // checking the connection again.
    EXPECT_EQ(tooltip(), status() + u8"\nCOM5 は /nonexistent/ttyUSB9 ですが、このデバイスがありません。\n"
                                    u8"USB のアダプタなら、差し込んでから接続確認して下さい。");
    EXPECT_EQ(status(), u8"COMポートが開けません ...");
    SelectPort(2);
    // Once COM3 (index 2) has connected, the explanation of the earlier failure is gone and the
    // tooltip is again just the status.
    Connect();
    EXPECT_EQ(tooltip(), status());
    // The value 000001 is below a tenth of the full scale, so the calibration stops with its long
    // "too small" message.
    Form->Edit1->SetText("000001");
    Click(Form->CalBtn);
    EXPECT_EQ(tooltip(), u8"校正時の荷重値はＦＳ荷重値の1/10以上にしてください ...");
    // That message is wider in the line's own font than the line itself, which is why the tooltip
    // is needed to read it in full.
    EXPECT_GT(QFontMetrics(line->font()).horizontalAdvance(QString::fromStdString(tooltip())), line->width());
}

// As Windows opens a list: 8 items tall below the box, not all at once.
TEST_F(MainWindow, ListsOpenEightItemsTall)
{
    for (const char* name : {"ComboBox1", "ComboBox4"}) {
        SCOPED_TRACE(name);
        auto* list = static_cast<QComboBox*>(Widget(name));
        list->showPopup();
        QAbstractItemView* rows = list->view();
        // The number of visible rows is the viewport height divided by one row's height; integer
        // division absorbs a few spare pixels.
        EXPECT_EQ(rows->viewport()->height() / rows->sizeHintForRow(0), 8);
        list->hidePopup();
    }
}

// Where the cursor of an edit box shows at a position: drawn after it
// moved there, so that the box has scrolled to it.
int CursorAt(QLineEdit* edit, int position)
{
    // The repaint after moving the cursor updates the box's scroll offset, so the cursor rectangle
    // that is queried next reflects the scrolled position.
    edit->setCursorPosition(position);
    edit->repaint();
    // The result is the x of the cursor rectangle's centre, in the edit box's own coordinates.
    return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
}

// Every text of the window within the room its control gives it. The
// display's scale (QT_SCALE_FACTOR, which the test command also sets to
// 1.5 and 2 for runs of this test) enlarges the whole window in device
// pixels, and the fonts with it.
TEST_F(MainWindow, WindowScalesWithTheDisplayAndItsTextsFit)
{
    const char* given = getenv("QT_SCALE_FACTOR");
    // With QT_SCALE_FACTOR unset the factor is 1.0.
    double factor = given ? atof(given) : 1.0;
    QWidget* window = WidgetOf(Form);
    EXPECT_EQ(window->devicePixelRatioF(), factor);
    // grab() returns device pixels, so at a factor of 1.5 the 488 x 358 window grabs as 732 x 537.
    EXPECT_EQ(window->grab().size(), QSize(qRound(488 * factor), qRound(358 * factor)));
    Connect();  // the longest texts: the unit's identification, and the port with its speed
    ASSERT_EQ(Form->EditCom->Text(), AnsiString("COM3 /115.2k baud"));
    // With the IPA stand-in for "ＭＳ Ｐゴシック" the port and speed run a
    // few pixels past EditCom's room, at any scale: the box keeps the
    // description's width.
    const std::map<std::string, int> beyond{{"EditCom", 3}};
    // If a box had to scroll, moving the cursor from the start to the end of its text covers less
    // than the text's width. The check allows 1 pixel of rounding, plus the amount listed in
    // beyond: 3 pixels for EditCom.
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        std::string name = edit->objectName().toStdString();
        SCOPED_TRACE(name + " " + edit->text().toStdString());
        int start = CursorAt(edit, 0);
        // At its end the cursor has moved no further than the room allows.
        int end = CursorAt(edit, static_cast<int>(edit->text().size()));
        // at() only runs for names that count() found, so other boxes get an allowance of 0.
        int allowed = beyond.count(name) ? beyond.at(name) : 0;
        EXPECT_GE(end - start, edit->fontMetrics().horizontalAdvance(edit->text()) - 1 - allowed);
    }
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // SE_PushButtonContents is the area the style leaves inside the button's frame and
        // margins, and the caption must fit within it.
        QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), room.width());
    }
    auto* box = static_cast<QCheckBox*>(Widget("CheckBox1"));
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    // For the check box the room is what remains beside the indicator. That room must itself end
    // inside the box's 81-pixel width, or the text would be clipped.
    QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    EXPECT_LE(box->fontMetrics().horizontalAdvance(box->text()), room.width());
    EXPECT_LE(room.right(), box->rect().right());
    for (QComboBox* list : window->findChildren<QComboBox*>()) {
        SCOPED_TRACE(list->objectName().toStdString());
        QStyleOptionComboBox field;
        field.initFrom(list);
        // Each list item must fit the edit field, the part of the box left beside the drop-down
        // arrow.
        QRect room = list->style()->subControlRect(QStyle::CC_ComboBox, &field, QStyle::SC_ComboBoxEditField, list);
        for (int i = 0; i < list->count(); ++i) {
            EXPECT_LE(list->fontMetrics().horizontalAdvance(list->itemText(i)), room.width()) << i;
        }
    }
}

TEST_F(MainWindow, FrequencyListFollowsTypedText)
{
    auto* list = static_cast<QComboBox*>(Widget("ComboBox4"));
    ASSERT_TRUE(list->isEditable());
    // Eleven items run from 5Hz at index 0 to 1200Hz at index 10.
    ASSERT_EQ(list->count(), 11);
    EXPECT_EQ(list->itemText(10), "1200Hz");
    const struct {
        const char* Typed;
        int Index;
    } cases[] = {{"1200Hz", 10}, {"12", -1}, {"5Hz", 0}, {"1200hz", -1}, {"", -1}, {"960Hz", 9}, {"960Hz ", -1}};
    for (auto c : cases) {
        SCOPED_TRACE(c.Typed);
        // Select-all and Backspace clear the field as a user would; keyClicks then types the text
        // one character at a time.
        list->lineEdit()->selectAll();
        QTest::keyClick(list->lineEdit(), Qt::Key_Backspace);
        QTest::keyClicks(list->lineEdit(), c.Typed);
        EXPECT_EQ(Form->ComboBox4->ItemIndex(), c.Index);
        EXPECT_EQ(list->currentText(), QString(c.Typed));
        // Pressing Return must neither add the typed text as a new item (the count stays 11) nor
        // change the index.
        QTest::keyClick(list->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(list->count(), 11);
        EXPECT_EQ(Form->ComboBox4->ItemIndex(), c.Index);
    }
}

TEST_F(MainWindow, ShowExceptionIsAnErrorBoxUnderTheTitle)
{
    TempFolder runtime;  // setting the title opens the application window's socket
    // XDG_RUNTIME_DIR is set only around SetTitle and removed right after it.
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    Application->SetTitle("KX7_Cal");
    unsetenv("XDG_RUNTIME_DIR");
    // The box takes its text from the exception and its caption from the application title. Its
    // Type of 0x10 is the same value that SettingsWriteValueThatIsNoNumber expects for its box.
    Application->ShowException(EConvertError("'x' は整数ではありません"));
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, AnsiString("'x' は整数ではありません"));
    EXPECT_EQ(Boxes[0].Caption, AnsiString("KX7_Cal"));
    EXPECT_EQ(Boxes[0].Type, 0x10u);
}

TEST_F(MainWindow, QuitBeforeAnyCheck)
{
    // Quitting before any check hides the window and terminates the application; CommPort stays
    // null because no port object was ever made.
    Click(Form->QuitBtn);
    EXPECT_FALSE(WidgetOf(Form)->isVisible());
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(Form->CommPort, nullptr);
}

TEST_F(MainWindow, QuitDuringALongWaitEndsItAtOnce)
{
    Clock::time_point quit;
    // RunCase gets the steps to run and the commands the unit must receive, here "SON" and then
    // "CZ".
    RunCase(
        [&] {
            Reconnect();
            // The unit stays silent on "CZ", so the zero calibration waits for an answer that
            // never comes.
            Unit->Silent("CZ");
            // Once the second command, CZ, has arrived, the moment is recorded and Quit is clicked
            // in the middle of the wait.
            WhenReceived(2, [&] {
                quit = Clock::now();
                Click(Form->QuitBtn);
            });
            Click(Form->Cal_Zero_Btn);
        },
        {"SON", "CZ"});
    // The wait would go on for 6000 ms; ending it must not take a third of that.
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit).count();
    EXPECT_LT(waited, 2000);
    // The cut-short wait ends as a zero calibration error, with nothing after the trailing space.
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("ゼロ校正エラー ... "));
    EXPECT_EQ(ControlSet(), Idle);
    // Quitting closes the port but keeps the driver object.
    ASSERT_NE(Form->CommPort, nullptr);
    EXPECT_FALSE(Form->CommPort->Connected());
    EXPECT_FALSE(WidgetOf(Form)->isVisible());
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(MainWindow, QuitAfterACheckClosesThePortAndDestructionReleasesIt)
{
    Connect();
    Click(Form->QuitBtn);
    ASSERT_NE(Form->CommPort, nullptr);
    EXPECT_FALSE(Form->CommPort->Connected());
    // A separate driver with no owner opens COM3, the port that Connect used.
    TCommPortDriver other(nullptr);
    other.SetPort(3);
    EXPECT_TRUE(other.Connect());  // the port is free again
}

TEST_F(MainWindow, CloseRequestOfTheWindowManagerQuitsLikeTheButton)
{
    Connect();
    TCommPortDriver* port = Form->CommPort;
    // close() returns true, so the close request was accepted rather than ignored.
    EXPECT_TRUE(WidgetOf(Form)->close());
    // The form keeps the same driver object, now disconnected, just as it does after Quit.
    EXPECT_EQ(Form->CommPort, port);
    EXPECT_FALSE(port->Connected());
    EXPECT_FALSE(WidgetOf(Form)->isVisible());
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(MainWindow, DestructionReleasesTheComponent)
{
    Connect();
    delete Form;
    // Form is cleared right after the delete so that nothing later uses the deleted form.
    Form = nullptr;
    TCommPortDriver other(nullptr);
    other.SetPort(3);
    EXPECT_TRUE(other.Connect());
}

}  // namespace
