// The real message boxes: they block the handler that shows them, and the
// main window stays usable meanwhile.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "Codec.h"
#include "QtForms.h"
#include "Testing.h"

namespace {

// Returns the first visible QMessageBox among the top-level widgets, or null when no box is
// showing.
QMessageBox* OpenBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible()) return box;
    }
    return nullptr;
}

// Runs `meanwhile` once, as soon as a box is open, and dismisses the box
// with its OK button `laterMs` after; keeps the box's text.
class BoxWatcher {
public:
    explicit BoxWatcher(std::function<void()> meanwhile, int laterMs = 0)
        : FMeanwhile(std::move(meanwhile)), FLaterMs(laterMs)
    {
        // The timer fires from the event loop, which goes on running inside the box's own loop, so
        // the check every 10 ms still happens while the box blocks its caller.
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
        FTimer.start(10);
    }

    AnsiString Text;
    bool Ownerless = false;
    bool OpenUntilDismissed = false;

private:
    void Look()
    {
        QMessageBox* box = OpenBox();
        if (!box) return;
        // Polling stops as soon as a box is found, so meanwhile runs at most once per watcher.
        FTimer.stop();
        Text = AnsiString(Cp932FromUtf8(box->text().toStdString()));
        Ownerless = box->parentWidget() == nullptr;
        if (FMeanwhile) FMeanwhile();
        // OpenUntilDismissed records whether the box was still open when its OK button was due to
        // be clicked.
        QTimer::singleShot(FLaterMs, [this] {
            QMessageBox* box = OpenBox();
            OpenUntilDismissed = box != nullptr;
            if (box) QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
    }

    std::function<void()> FMeanwhile;
    int FLaterMs;
    QTimer FTimer;
};

class MessageBoxes : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // From here on, the message boxes are real QMessageBox windows rather than ones the
        // fixture records.
        ShowRealBoxes();
    }
};

TEST_F(MessageBoxes, OtherOperationsRunWhileTheSettingsWriteBoxIsOpen)
{
    Connect();
    Form->Edit2->SetText("abc");
    // modal starts out true, so the check below also fails if meanwhile never ran.
    bool modal = true;
    BoxWatcher watcher([&] {
        // No modal widget is active while the box is open, so the form stays usable: Button2 can
        // be clicked while the box is waiting.
        modal = QApplication::activeModalWidget() != nullptr;
        Click(Form->Button2);  // 設定読出し
    });
    Click(Form->Button1);
    EXPECT_EQ(watcher.Text, AnsiString("ＦＳ表示値に値を入力してください"));
    EXPECT_TRUE(watcher.Ownerless);
    EXPECT_FALSE(modal);
    // Only the read's commands reached the unit, since the write stopped at its box.
    EXPECT_EQ(Unit->Commands(), (std::vector<std::string>{"F?", "D?"}));
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("設定読出し完了 ..."));
    EXPECT_EQ(ControlSet(), Connected);
}

TEST_F(MessageBoxes, QuitWhileABoxIsOpenEndsOnceItIsDismissed)
{
    // The unit ignores "?", so the connection check fails and shows its box.
    Unit->Silent("?");
    bool windowShown = true;
    BoxWatcher watcher(
        [&] {
            Click(Form->QuitBtn);
            windowShown = WidgetOf(Form)->isVisible();
        },
        100);
    Click(Form->CheckBtn);
    EXPECT_EQ(watcher.Text, AnsiString("KX7 ユニットが確認できません"));
    // Quit hides the window at once, yet the box stays open until it is dismissed 100 ms later.
    EXPECT_FALSE(windowShown);
    EXPECT_TRUE(watcher.OpenUntilDismissed);
    // The check ran to its end after the box.
    EXPECT_EQ(ControlSet(), Idle);
    EXPECT_EQ(Form->CommPort, nullptr);
}

TEST_F(MessageBoxes, QuitDuringTheCheckStillShowsTheBoxOfTheFailingStep)
{
    Unit->Silent("?");
    BoxWatcher watcher(nullptr);
    QTimer::singleShot(20, [this] { Click(Form->QuitBtn); });  // during the 50 ms wait
    Click(Form->CheckBtn);
    // Quitting part-way through the check does not suppress the box of the step that then fails.
    EXPECT_EQ(watcher.Text, AnsiString("KX7 ユニットが確認できません"));
    EXPECT_EQ(Form->EditStatus->Text(), AnsiString("KX7 ユニット 接続エラー"));
    EXPECT_FALSE(WidgetOf(Form)->isVisible());
    EXPECT_EQ(ControlSet(), Idle);
}

}  // namespace
