/*
 * Builds the library's forms and controls on Qt widgets. A form's constructor creates one widget
 * for each control description, wraps it in the matching control class owned by the form, and then
 * chains the Tab order. The application object opens the display, keeps the single-instance window
 * that answers requests from later copies, and runs the main form in a QEventLoop. Event handlers
 * run through HandleEvent, so an exception ends that loop and Run raises it again. The global
 * Application points at the application object from the end of its constructor until its
 * destructor finishes.
 */
#include "Forms.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

#include "ApplicationWindow.h"
#include "QtText.h"
#include "Runtime.h"
#include "Session.h"
#include "Windows.h"

TApplication* Application = nullptr;

namespace {

// The window's top-level widget: a close request from the window manager
// goes to the form's handler instead of closing the window.
class FormWidget : public QWidget {
public:
    TForm* Form = nullptr;
    bool Closing = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The handler runs only when no Close is in progress. Closing is read again afterwards
        // because the handler may have called Close, and then the event is accepted.
        if (!Closing && Form->OnCloseRequest) Application->HandleEvent([this] { Form->OnCloseRequest(Form); });
        if (Closing) {
            event->accept();
        } else {
            event->ignore();
        }
    }
};

QFont FontOf(const TFontDesc& desc)
{
    QFont font(ToQString(desc.Name));
    // A negative height and a positive one give the same pixel size: -12 and 12 each give 12
    // pixels.
    font.setPixelSize(desc.Height < 0 ? -desc.Height : desc.Height);
    font.setBold(desc.Bold);
    return font;
}

// The editable frequency list: typed text is never added, and the item
// index follows the text (the item whose text matches exactly, or -1).
void FollowTypedText(QComboBox* box)
{
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    QObject::connect(box, &QComboBox::editTextChanged, box, [box](const QString& text) {
        int match = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Returning when the index already matches leaves the edit untouched. Example: with items
        // "7.000" and "7.050", typing "7.05" gives -1 and typing "7.050" gives 1.
        if (match == box->currentIndex()) return;
        QLineEdit* edit = box->lineEdit();
        int cursor = edit->cursorPosition();
        // setCurrentIndex puts the item's text into the edit box, so the typed text and the cursor
        // position are put back afterwards. The blocker keeps the index change from sending
        // signals while this happens.
        QSignalBlocker blocker(box);
        box->setCurrentIndex(match);
        edit->setText(text);
        edit->setCursorPosition(cursor);
    });
}

// Answers a list's tooltip request with the text for its selected item.
class ItemToolTipFilter : public QObject {
public:
    // The filter is parented to the box, so it is deleted with the box.
    ItemToolTipFilter(QComboBox* box, std::function<std::string(int)> text) : QObject(box), FText(std::move(text))
    {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip) {
            auto* box = static_cast<QComboBox*>(watched);
            // The tooltip is set just before Qt shows it, from the index at that moment. Returning
            // false lets the box go on to show that text.
            box->setToolTip(QString::fromStdString(FText(box->currentIndex())));
        }
        return false;
    }

private:
    std::function<std::string(int)> FText;
};

QWidget* CreateWidget(const TControlDesc& desc, QWidget* parent)
{
    QString text = ToQString(desc.Text);
    switch (desc.Kind) {
    case TControlKind::Button:
        return new QPushButton(text, parent);
    case TControlKind::Edit: {
        auto* edit = new QLineEdit(text, parent);
        // QLineEdit's default limit of 32767 characters is lifted.
        edit->setMaxLength(INT_MAX);
        return edit;
    }
    case TControlKind::Label:
        return new QLabel(text, parent);
    case TControlKind::Panel: {
        auto* panel = new QFrame(parent);
        panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
        return panel;
    }
    case TControlKind::CheckBox: {
        // The gap of a Windows check box: its caption fits its width.
        auto* box = new QCheckBox(text, parent);
        box->setStyleSheet("QCheckBox { spacing: 3px; }");
        return box;
    }
    case TControlKind::DropDownList:
    case TControlKind::DropDown: {
        auto* box = new QComboBox(parent);
        for (const AnsiString& item : desc.Items) box->addItem(ToQString(item));
        if (desc.ItemToolTip) new ItemToolTipFilter(box, desc.ItemToolTip);
        if (desc.Kind == TControlKind::DropDown) {
            box->setEditable(true);
            FollowTypedText(box);
            // The edit text is set after the items are added and FollowTypedText is connected, so
            // the description's text selects the item that matches it, or no item.
            box->setEditText(text);
        }
        return box;
    }
    }
    return nullptr;
}

TControl* CreateControl(TComponent* owner, TControlKind kind, QWidget* widget)
{
    switch (kind) {
    case TControlKind::Button: return new TButton(owner, widget);
    case TControlKind::Edit: return new TEdit(owner, widget);
    case TControlKind::Label: return new TLabel(owner, widget);
    case TControlKind::Panel: return new TPanel(owner, widget);
    case TControlKind::CheckBox: return new TCheckBox(owner, widget);
    case TControlKind::DropDownList:
    case TControlKind::DropDown: return new TComboBox(owner, widget);
    }
    return nullptr;
}

// The Tab key visits the controls of each parent in tab order, descending
// into a panel at its place in that order.
void ChainTabOrder(const std::vector<TControlDesc>& controls, const std::string& parent,
                   const std::map<std::string, TControl*>& built, QWidget*& previous)
{
    std::vector<const TControlDesc*> children;
    for (const TControlDesc& desc : controls) {
        if (desc.Parent == parent) children.push_back(&desc);
    }
    // stable_sort keeps controls with equal TabOrder in the order of the description.
    std::stable_sort(children.begin(), children.end(),
                     [](const TControlDesc* a, const TControlDesc* b) { return a->TabOrder < b->TabOrder; });
    for (const TControlDesc* desc : children) {
        // at throws for a name that was not built.
        QWidget* widget = built.at(desc->Name)->Widget();
        if (desc->Kind == TControlKind::Panel) {
            // A panel takes no place of its own in the chain. Its children are chained at the
            // panel's place, and previous carries the chain on after them.
            ChainTabOrder(controls, desc->Name, built, previous);
            continue;
        }
        if (desc->Kind == TControlKind::Label) continue;
        // setTabOrder puts the widget right after previous. Example: Edit1 (0), Panel1 (1) holding
        // CheckBox (0), and Button (2) give Edit1, CheckBox, Button.
        if (previous) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner)
{
    // Registering with the owner is what makes the owner's destructor delete this component.
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent()
{
    // Children go first. Each one erases itself from this vector in its own destructor.
    DestroyComponents();
    if (FOwner) {
        auto& siblings = FOwner->FComponents;
        // Because a component deleted early leaves its owner's list, the owner never deletes it a
        // second time.
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

// Each pass deletes the last entry, whose destructor removes it from FComponents, so the loop ends
// once the vector is empty.
void TComponent::DestroyComponents()
{
    while (!FComponents.empty()) delete FComponents.back();
}

TControl::TControl(TComponent* AOwner, QWidget* widget) : TComponent(AOwner), FWidget(widget) {}

bool TControl::Enabled() const
{
    return FWidget->isEnabled();
}

void TControl::SetEnabled(bool enabled)
{
    FWidget->setEnabled(enabled);
}

TButton::TButton(TComponent* AOwner, QWidget* widget) : TControl(AOwner, widget)
{
    // The widget is the connection's context, so the connection goes when the widget is deleted.
    QObject::connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, widget, [this] {
        if (OnClick) Application->HandleEvent([this] { OnClick(this); });
    });
}

AnsiString TEdit::Text() const
{
    return FromQString(static_cast<QLineEdit*>(Widget())->text());
}

void TEdit::SetText(const AnsiString& text)
{
    static_cast<QLineEdit*>(Widget())->setText(ToQString(text));
}

bool TCheckBox::Checked() const
{
    // Only the fully checked state counts; a partly checked box reads false.
    return static_cast<QCheckBox*>(Widget())->checkState() == Qt::Checked;
}

int TComboBox::ItemIndex() const
{
    return static_cast<QComboBox*>(Widget())->currentIndex();
}

void TComboBox::SetItemIndex(int index)
{
    static_cast<QComboBox*>(Widget())->setCurrentIndex(index);
}

AnsiString TComboBox::Text() const
{
    return FromQString(static_cast<QComboBox*>(Widget())->currentText());
}

TForm::TForm(TComponent* AOwner, const TFormDesc& description) : TComponent(AOwner)
{
    // The window has no parent; the destructor deletes it.
    auto* window = new FormWidget;
    window->Form = this;
    FWidget = window;
    // Asks for a title bar without the default window buttons.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setWindowTitle(ToQString(description.Caption));
    window->setFixedSize(description.ClientWidth, description.ClientHeight);
    window->setFont(FontOf(description.Font));
    for (const TControlDesc& desc : description.Controls) {
        // A parent must come before its children in the description list, or at throws.
        QWidget* parent = desc.Parent.empty() ? FWidget : FControls.at(desc.Parent)->Widget();
        QWidget* widget = CreateWidget(desc, parent);
        widget->setObjectName(QString::fromStdString(desc.Name));
        if (desc.Font) widget->setFont(FontOf(*desc.Font));
        if (!desc.AccessibleName.IsEmpty()) widget->setAccessibleName(ToQString(desc.AccessibleName));
        // A control without a tab stop still takes focus when clicked, but not from the Tab key.
        if (!desc.TabStop) widget->setFocusPolicy(Qt::ClickFocus);
        if (desc.Kind == TControlKind::Label) {
            widget->move(desc.Left, desc.Top);
            // A label is sized to its text, and the width and height in its description are
            // ignored.
            widget->adjustSize();
        } else {
            widget->setGeometry(desc.Left, desc.Top, desc.Width, desc.Height);
        }
        // The form owns the control. With a duplicate name, the later control takes the map entry.
        FControls[desc.Name] = CreateControl(this, desc.Kind, widget);
    }
    QWidget* previous = nullptr;
    ChainTabOrder(description.Controls, "", FControls, previous);
}

TForm::~TForm()
{
    // Controls go while their widgets still exist; deleting the window then deletes those child
    // widgets.
    DestroyComponents();
    if (Application) Application->FormDestroyed(this);
    delete FWidget;
}

void TForm::Close()
{
    auto* window = static_cast<FormWidget*>(FWidget);
    // Closing is set first so that closeEvent accepts the close instead of calling OnCloseRequest.
    window->Closing = true;
    window->close();
    if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::SetTop(int top)
{
    FWidget->move(FWidget->pos().x(), top);
}

void TForm::SetLeft(int left)
{
    FWidget->move(left, FWidget->pos().y());
}

int TForm::Top() const
{
    return FWidget->pos().y();
}

int TForm::Left() const
{
    return FWidget->pos().x();
}

// The native window knows its frame once it exists, even before it shows.
int TForm::Height() const
{
    FWidget->winId();
    return FWidget->frameGeometry().height();
}

int TForm::Width() const
{
    FWidget->winId();
    return FWidget->frameGeometry().width();
}

// A program started with no arguments at all has no name either.
TApplication::TApplication(const char* programName)
    : TComponent(nullptr), FProgramName(programName ? programName : "kx7-cal")
{
    // The argument vector handed to the toolkit points into FProgramName, which lives as long as
    // this object.
    FArgv[0] = FProgramName.data();
    FApp = OpenDisplay(FArgc, FArgv);
    // Closing a window never ends the toolkit by itself; Run's loop ends through Terminate or an
    // escaped exception.
    FApp->setQuitOnLastWindowClosed(false);
    // The window asks for the Windows Japanese fonts; Debian's IPA fonts
    // have the same metrics.
    for (const char* name : {"ＭＳ Ｐゴシック", "MS PGothic"}) {
        // Substitutes are tried in order: the proportional name tries IPAPGothic first, and the
        // fixed-width name tries IPAGothic first.
        QFont::insertSubstitutions(ToQString(name), {"IPAPGothic", "IPAGothic"});
    }
    for (const char* name : {"ＭＳ ゴシック", "MS Gothic"}) {
        QFont::insertSubstitutions(ToQString(name), {"IPAGothic", "IPAPGothic"});
    }
    Application = this;
}

TApplication::~TApplication()
{
    // The single-instance window, with its notifiers, goes before the components and the toolkit
    // object.
    FWindow.reset();
    DestroyComponents();
    delete FApp;
    Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::SetTitle(const AnsiString& title)
{
    FTitle = title;
    // Only the copy that holds the single-instance guard sets its title.
    FWindow = std::make_unique<TApplicationWindow>(ApplicationWindowPath(FTitle.Bytes()),
                                                   [this](const std::vector<std::string>& request) { Request(request); });
}

void TApplication::Request(const std::vector<std::string>& request)
{
    QWidget* window = FMainForm ? FMainForm->Widget() : nullptr;
    // Requests that come before a main form exists, or after it is gone, are dropped.
    if (!window) return;
    // The request is never empty, because Read's split pushes at least one field, even for an
    // empty line.
    if (request[0] == ShowNormalRequest) {
        window->showNormal();
    } else if (request[0] == ForegroundRequest) {
        // The compositor lets a window come to the front with the token of
        // the program that the user just started.
        if (request.size() > 1 && !request[1].empty()) qputenv("XDG_ACTIVATION_TOKEN", request[1].c_str());
        if (request.size() > 2 && !request[2].empty()) qputenv("DESKTOP_STARTUP_ID", request[2].c_str());
        // The tokens are put in the environment before the raise and the activation that may use
        // them.
        window->raise();
        window->activateWindow();
        if (window->windowHandle()) window->windowHandle()->requestActivate();
    }
}

void TApplication::FormCreated(TForm* form)
{
    if (!FMainForm) FMainForm = form;
    if (form->OnCreate) form->OnCreate(form);
}

void TApplication::FormDestroyed(TForm* form)
{
    if (FMainForm == form) FMainForm = nullptr;
}

void TApplication::Run()
{
    // Run does nothing when Terminate came first, for example from a creation handler, or when no
    // form was created.
    if (FTerminated || !FMainForm) return;
    FMainForm->Widget()->show();
    // While the loop runs, a session end closes the window as a window manager would, so it goes
    // through OnCloseRequest.
    SessionEndSignals sessionEnd([this] { FMainForm->Widget()->close(); });
    QEventLoop loop;
    // FMainLoop being set is what tells HandleEvent and Terminate that the loop is running.
    FMainLoop = &loop;
    loop.exec();
    FMainLoop = nullptr;
    // exchange clears FEscaped, so the stored exception is raised once and does not carry into a
    // later Run.
    if (FEscaped) std::rethrow_exception(std::exchange(FEscaped, nullptr));
}

void TApplication::HandleEvent(const std::function<void()>& handler)
{
    // Outside Run (a handler called directly) there is nothing to unwind.
    if (!FMainLoop) {
        handler();
        return;
    }
    try {
        handler();
    } catch (...) {
        // Only the first exception is kept; any later one, thrown while the loop winds down, is
        // dropped.
        if (!FEscaped) FEscaped = std::current_exception();
        FMainLoop->exit(0);
    }
}

// Ends Run's message loop once the handler in progress returns. A message
// box open in that handler stays until it is dismissed, and boxes shown
// on the way out are still shown.
void TApplication::Terminate()
{
    FTerminated = true;
    // Outside the loop only the flag is set, and a later Run then returns at once.
    if (FMainLoop) FMainLoop->exit(0);
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::WaitForMessages(int fd, int timeoutMs)
{
    QTimer deadline;
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.setSingleShot(true);
    // Waits for one event at most: if nothing else comes first, the timer's expiry after
    // timeoutMs, or fd turning readable, ends the wait. Both objects go on return, so they affect
    // only this call, and a negative fd waits on the timer alone.
    deadline.start(timeoutMs);
    std::unique_ptr<QSocketNotifier> readable;
    if (fd >= 0) readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The library's error box: the message under the application title.
void TApplication::ShowException(const Exception& exception)
{
    MessageBoxA(nullptr, exception.Message.c_str(), FTitle.c_str(), MB_ICONERROR | MB_OK);
}
