// The class library's components, controls, forms and application object.
// Only what the tool uses. Each backend defines the native parts that stand
// behind a control, a form and the application object.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "System.h"

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component is destroyed with its owner, unless it was deleted earlier.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

protected:
    // Destroys the owned components, the newest first.
    void DestroyComponents();

private:
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
};

struct TNativeControl;
struct TNativeForm;
struct TNativeApplication;

// A control on the window; it wraps one control of the toolkit.
class TControl : public TComponent {
public:
    // The toolkit's control belongs to the window, which the form destroys
    // after its controls.
    TControl(TComponent* AOwner, std::unique_ptr<TNativeControl> native);
    ~TControl() override;

    bool Enabled() const;
    void SetEnabled(bool enabled);
    TNativeControl* Native() const { return FNative.get(); }

private:
    std::unique_ptr<TNativeControl> FNative;
};

class TButton : public TControl {
public:
    TButton(TComponent* AOwner, std::unique_ptr<TNativeControl> native);
    TNotifyEvent OnClick;
};

class TEdit : public TControl {
public:
    using TControl::TControl;
    AnsiString Text() const;
    void SetText(const AnsiString& text);
};

class TLabel : public TControl {
public:
    using TControl::TControl;
};

class TPanel : public TControl {
public:
    using TControl::TControl;
};

class TCheckBox : public TControl {
public:
    using TControl::TControl;
    bool Checked() const;
};

class TComboBox : public TControl {
public:
    using TControl::TControl;
    int ItemIndex() const;  // -1 when no item is selected
    void SetItemIndex(int index);
    AnsiString Text() const;
};

// The window description: everything the form builds its window from.
struct TFontDesc {
    AnsiString Name;
    int Height;  // negative: character height in pixels
    bool Bold;
};

enum class TControlKind { Button, Edit, Label, Panel, CheckBox, DropDownList, DropDown };

struct TControlDesc {
    TControlKind Kind;
    std::string Name;
    std::string Parent;  // empty: the window itself
    int Left, Top, Width, Height;
    AnsiString Text;
    int TabOrder;
    bool TabStop;
    const TFontDesc* Font;  // null: the parent's font
    std::vector<AnsiString> Items;
    AnsiString AccessibleName;  // the caption of the label beside it, if any
    // A list's tooltip for its selected item, asked each time it shows.
    std::function<std::string(int itemIndex)> ItemToolTip = nullptr;
    // An edit box's tooltip: its whole text, which may be wider than the
    // box, and below it the lines that this gives (UTF-8; none when
    // empty), asked each time it shows.
    std::function<std::string()> TextToolTip = nullptr;
};

struct TFormDesc {
    AnsiString Caption;
    int ClientWidth, ClientHeight;
    TFontDesc Font;
    std::vector<TControlDesc> Controls;
};

class TForm : public TComponent {
public:
    TForm(TComponent* AOwner, const TFormDesc& description);
    ~TForm() override;

    TNotifyEvent OnCreate;
    // A close request from the window manager, or the window's end when
    // another program destroyed it; the window stays open unless the
    // handler closes it.
    TNotifyEvent OnCloseRequest;

    void Close();
    void SetTop(int top);
    void SetLeft(int left);
    int Top() const;
    int Left() const;
    int Height() const;  // outer sizes, frame and title bar included
    int Width() const;
    TNativeForm* Native() const { return FNative.get(); }

    template <class T>
    T* Find(const std::string& name) const
    {
        auto it = FControls.find(name);
        return it == FControls.end() ? nullptr : dynamic_cast<T*>(it->second);
    }

private:
    std::unique_ptr<TNativeForm> FNative;
    std::map<std::string, TControl*> FControls;
};

class TApplication : public TComponent {
public:
    // The toolkit gets the program name alone: the tool takes no options,
    // and the toolkit's own ones would change its window. A display that
    // cannot be opened ends the process.
    explicit TApplication(const char* programName);
    ~TApplication() override;

    void Initialize();
    AnsiString Title() const { return FTitle; }
    void SetTitle(const AnsiString& title);
    TForm* MainForm() const { return FMainForm; }

    // The pointer is stored before the form's constructor runs, as the
    // form's creation handler may use it.
    template <class T>
    void CreateForm(T*& reference)
    {
        void* memory = ::operator new(sizeof(T));
        reference = static_cast<T*>(memory);
        try {
            new (memory) T(this);
        } catch (...) {
            reference = nullptr;
            ::operator delete(memory);
            throw;
        }
        FormCreated(reference);
    }

    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    void ProcessMessages();
    void ShowException(const Exception& exception);
    // Runs an event handler. An exception must not unwind through the
    // toolkit's event loop: it ends the loop, and Run raises it again.
    void HandleEvent(const std::function<void()>& handler);

    // Called by a form that goes away.
    void FormDestroyed(TForm* form);
private:
    void FormCreated(TForm* form);
    // The toolkit's part: whether Run's loop is running, and ending it
    // once the handler in progress returns.
    bool LoopRunning() const;
    void StopLoop();

    std::unique_ptr<TNativeApplication> FNative;
    AnsiString FTitle;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    std::exception_ptr FEscaped;
};

extern TApplication* Application;
