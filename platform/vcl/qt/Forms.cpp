#include "QtForms.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

#include "ApplicationWindow.h"
#include "QtText.h"
#include "Runtime.h"
#include "Session.h"

struct TNativeControl {
    QWidget* Widget;
};

struct TNativeForm {
    QWidget* Widget;
};

// The toolkit keeps the argument count and vector for its whole life.
struct TNativeApplication {
    std::string ProgramName;
    int Argc = 1;
    char* Argv[2] = {nullptr, nullptr};
    QApplication* App = nullptr;
    QEventLoop* MainLoop = nullptr;
    std::unique_ptr<TApplicationWindow> Window;
};

namespace {

// The window's top-level widget: a close request from the window manager
// goes to the form's handler instead of closing the window. So does the
// end of its X window, which another client may destroy (xdotool
// windowclose does): the program must not go on without a window, holding
// its port.
class FormWidget : public QWidget, public QAbstractNativeEventFilter {
public:
    TForm* Form = nullptr;
    bool Closing = false;

    FormWidget() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~FormWidget() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
        auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (Closing || internalWinId() == 0 || destroyed->window != internalWinId()) return false;
        // The toolkit is in the middle of reading its events: the handler
        // runs from the loop.
        QMetaObject::invokeMethod(this, [this] { RequestClose(); }, Qt::QueuedConnection);
        return false;
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        RequestClose();
        if (Closing) {
            event->accept();
        } else {
            event->ignore();
        }
    }

private:
    void RequestClose()
    {
        if (!Closing && Form->OnCloseRequest) Application->HandleEvent([this] { Form->OnCloseRequest(Form); });
    }
};

// A family that is not installed would have the toolkit search every font
// on the system for fallbacks, a few milliseconds at start-up: the font is
// asked for by the installed family that stands in for it.
QString InstalledFamily(const QString& name)
{
    if (QFontDatabase::hasFamily(name)) return name;
    for (const QString& substitute : QFont::substitutes(name)) {
        if (QFontDatabase::hasFamily(substitute)) return substitute;
    }
    return name;
}

QFont FontOf(const TFontDesc& desc)
{
    QFont font(InstalledFamily(ToQString(desc.Name)));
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
        if (match == box->currentIndex()) return;
        QLineEdit* edit = box->lineEdit();
        int cursor = edit->cursorPosition();
        QSignalBlocker blocker(box);
        box->setCurrentIndex(match);
        edit->setText(text);
        edit->setCursorPosition(cursor);
    });
}

// Answers a list's tooltip request with the text for its selected item.
class ItemToolTipFilter : public QObject {
public:
    ItemToolTipFilter(QComboBox* box, std::function<std::string(int)> text) : QObject(box), FText(std::move(text))
    {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip) {
            auto* box = static_cast<QComboBox*>(watched);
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
        // Its list opens as Windows opens one, 8 items tall below the box;
        // the style would show a fixed list as a menu of all its items.
        auto* box = new QComboBox(parent);
        if (desc.Kind == TControlKind::DropDownList) box->setStyleSheet("QComboBox { combobox-popup: 0; }");
        box->setMaxVisibleItems(8);
        for (const AnsiString& item : desc.Items) box->addItem(ToQString(item));
        if (desc.ItemToolTip) new ItemToolTipFilter(box, desc.ItemToolTip);
        if (desc.Kind == TControlKind::DropDown) {
            box->setEditable(true);
            FollowTypedText(box);
            box->setEditText(text);
        }
        return box;
    }
    }
    return nullptr;
}

TControl* CreateControl(TComponent* owner, TControlKind kind, QWidget* widget)
{
    auto native = std::make_unique<TNativeControl>(TNativeControl{widget});
    switch (kind) {
    case TControlKind::Button: return new TButton(owner, std::move(native));
    case TControlKind::Edit: return new TEdit(owner, std::move(native));
    case TControlKind::Label: return new TLabel(owner, std::move(native));
    case TControlKind::Panel: return new TPanel(owner, std::move(native));
    case TControlKind::CheckBox: return new TCheckBox(owner, std::move(native));
    case TControlKind::DropDownList:
    case TControlKind::DropDown: return new TComboBox(owner, std::move(native));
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
    std::stable_sort(children.begin(), children.end(),
                     [](const TControlDesc* a, const TControlDesc* b) { return a->TabOrder < b->TabOrder; });
    for (const TControlDesc* desc : children) {
        QWidget* widget = WidgetOf(built.at(desc->Name));
        if (desc->Kind == TControlKind::Panel) {
            ChainTabOrder(controls, desc->Name, built, previous);
            continue;
        }
        if (desc->Kind == TControlKind::Label) continue;
        if (previous) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

// A request that a second copy sends to the application window.
void Request(TForm* mainForm, const std::vector<std::string>& request)
{
    QWidget* window = mainForm ? WidgetOf(mainForm) : nullptr;
    if (!window) return;
    if (request[0] == ShowNormalRequest) {
        window->showNormal();
    } else if (request[0] == ForegroundRequest) {
        // The compositor lets a window come to the front with the token of
        // the program that the user just started.
        if (request.size() > 1 && !request[1].empty()) qputenv("XDG_ACTIVATION_TOKEN", request[1].c_str());
        if (request.size() > 2 && !request[2].empty()) qputenv("DESKTOP_STARTUP_ID", request[2].c_str());
        window->raise();
        window->activateWindow();
        if (window->windowHandle()) window->windowHandle()->requestActivate();
    }
}

}  // namespace

QWidget* WidgetOf(const TControl* control)
{
    return control->Native()->Widget;
}

QWidget* WidgetOf(const TForm* form)
{
    return form->Native()->Widget;
}

TControl::TControl(TComponent* AOwner, std::unique_ptr<TNativeControl> native)
    : TComponent(AOwner), FNative(std::move(native))
{
}

TControl::~TControl() = default;

bool TControl::Enabled() const
{
    return WidgetOf(this)->isEnabled();
}

void TControl::SetEnabled(bool enabled)
{
    WidgetOf(this)->setEnabled(enabled);
}

TButton::TButton(TComponent* AOwner, std::unique_ptr<TNativeControl> native) : TControl(AOwner, std::move(native))
{
    QWidget* widget = WidgetOf(this);
    QObject::connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, widget, [this] {
        if (OnClick) Application->HandleEvent([this] { OnClick(this); });
    });
}

AnsiString TEdit::Text() const
{
    return FromQString(static_cast<QLineEdit*>(WidgetOf(this))->text());
}

void TEdit::SetText(const AnsiString& text)
{
    static_cast<QLineEdit*>(WidgetOf(this))->setText(ToQString(text));
}

bool TCheckBox::Checked() const
{
    return static_cast<QCheckBox*>(WidgetOf(this))->checkState() == Qt::Checked;
}

int TComboBox::ItemIndex() const
{
    return static_cast<QComboBox*>(WidgetOf(this))->currentIndex();
}

void TComboBox::SetItemIndex(int index)
{
    static_cast<QComboBox*>(WidgetOf(this))->setCurrentIndex(index);
}

AnsiString TComboBox::Text() const
{
    return FromQString(static_cast<QComboBox*>(WidgetOf(this))->currentText());
}

TForm::TForm(TComponent* AOwner, const TFormDesc& description)
    : TComponent(AOwner), FNative(std::make_unique<TNativeForm>(TNativeForm{new FormWidget}))
{
    auto* window = static_cast<FormWidget*>(FNative->Widget);
    window->Form = this;
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setWindowTitle(ToQString(description.Caption));
    window->setFixedSize(description.ClientWidth, description.ClientHeight);
    window->setFont(FontOf(description.Font));
    for (const TControlDesc& desc : description.Controls) {
        QWidget* parent = desc.Parent.empty() ? window : WidgetOf(FControls.at(desc.Parent));
        QWidget* widget = CreateWidget(desc, parent);
        widget->setObjectName(QString::fromStdString(desc.Name));
        if (desc.Font) widget->setFont(FontOf(*desc.Font));
        if (!desc.AccessibleName.IsEmpty()) widget->setAccessibleName(ToQString(desc.AccessibleName));
        if (!desc.TabStop) widget->setFocusPolicy(Qt::ClickFocus);
        if (desc.Kind == TControlKind::Label) {
            widget->move(desc.Left, desc.Top);
            widget->adjustSize();
        } else {
            widget->setGeometry(desc.Left, desc.Top, desc.Width, desc.Height);
        }
        FControls[desc.Name] = CreateControl(this, desc.Kind, widget);
    }
    QWidget* previous = nullptr;
    ChainTabOrder(description.Controls, "", FControls, previous);
}

TForm::~TForm()
{
    DestroyComponents();
    if (Application) Application->FormDestroyed(this);
    delete FNative->Widget;
}

void TForm::Close()
{
    auto* window = static_cast<FormWidget*>(FNative->Widget);
    window->Closing = true;
    window->close();
    if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::SetTop(int top)
{
    FNative->Widget->move(FNative->Widget->pos().x(), top);
}

void TForm::SetLeft(int left)
{
    FNative->Widget->move(left, FNative->Widget->pos().y());
}

int TForm::Top() const
{
    return FNative->Widget->pos().y();
}

int TForm::Left() const
{
    return FNative->Widget->pos().x();
}

// The native window knows its frame once it exists, even before it shows.
int TForm::Height() const
{
    FNative->Widget->winId();
    return FNative->Widget->frameGeometry().height();
}

int TForm::Width() const
{
    FNative->Widget->winId();
    return FNative->Widget->frameGeometry().width();
}

// A program started with no arguments at all has no name either.
TApplication::TApplication(const char* programName)
    : TComponent(nullptr), FNative(std::make_unique<TNativeApplication>())
{
    FNative->ProgramName = programName ? programName : "kx7-cal";
    FNative->Argv[0] = FNative->ProgramName.data();
    FNative->App = OpenDisplay(FNative->Argc, FNative->Argv);
    FNative->App->setQuitOnLastWindowClosed(false);
    // The window asks for the Windows Japanese fonts; Debian's IPA fonts
    // have the same metrics.
    for (const char* name : {"ＭＳ Ｐゴシック", "MS PGothic"}) {
        QFont::insertSubstitutions(ToQString(name), {"IPAPGothic", "IPAGothic"});
    }
    for (const char* name : {"ＭＳ ゴシック", "MS Gothic"}) {
        QFont::insertSubstitutions(ToQString(name), {"IPAGothic", "IPAPGothic"});
    }
    // Qt's own texts, such as an edit box's menu, in the session's language
    // where Qt's translations are installed.
    auto* translator = new QTranslator(FNative->App);
    if (translator->load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    }
    Application = this;
}

TApplication::~TApplication()
{
    FNative->Window.reset();
    DestroyComponents();
    delete FNative->App;
    Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::SetTitle(const AnsiString& title)
{
    FTitle = title;
    // Only the copy that holds the single-instance guard sets its title.
    FNative->Window = std::make_unique<TApplicationWindow>(
        ApplicationWindowPath(FTitle.Bytes()),
        [this](const std::vector<std::string>& request) { Request(FMainForm, request); });
}

void TApplication::Run()
{
    if (FTerminated || !FMainForm) return;
    WidgetOf(FMainForm)->show();
    SessionEndSignals sessionEnd([this] { WidgetOf(FMainForm)->close(); });
    QEventLoop loop;
    FNative->MainLoop = &loop;
    loop.exec();
    FNative->MainLoop = nullptr;
    if (FEscaped) std::rethrow_exception(std::exchange(FEscaped, nullptr));
}

bool TApplication::LoopRunning() const
{
    return FNative->MainLoop != nullptr;
}

void TApplication::StopLoop()
{
    if (FNative->MainLoop) FNative->MainLoop->exit(0);
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitForMessages(int fd, int timeoutMs)
{
    QTimer deadline;
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    std::unique_ptr<QSocketNotifier> readable;
    if (fd >= 0) readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
