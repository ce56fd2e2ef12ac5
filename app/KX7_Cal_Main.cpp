/*
 * Builds the window from its description, binds the create and close events and the buttons to
 * their handlers, and switches between three sets of enabled controls. Enable_Buttons_one is the
 * start set: only the port list, the baud box and the connection check are enabled.
 * Enable_Buttons_etc locks those three and enables the settings and calibration buttons, and
 * Disable_Buttons locks everything. The form owns CommPort and deletes it when the form is
 * destroyed.
 */
#include "KX7_Cal_Main.h"

#include "Windows.h"

TFormMain* FormMain = nullptr;

// Each control is looked up by the name its entry has in FormMainDescription(), so renaming one
// side alone leaves the pointer without its control.
TFormMain::TFormMain(TComponent* Owner)
    : TForm(Owner, FormMainDescription()),
      QuitBtn(Find<TButton>("QuitBtn")),
      CheckBtn(Find<TButton>("CheckBtn")),
      ComboBox1(Find<TComboBox>("ComboBox1")),
      Panel1(Find<TPanel>("Panel1")),
      Label7(Find<TLabel>("Label7")),
      Edit2(Find<TEdit>("Edit2")),
      Label9(Find<TLabel>("Label9")),
      Button1(Find<TButton>("Button1")),
      Button2(Find<TButton>("Button2")),
      Panel2(Find<TPanel>("Panel2")),
      Cal_Zero_Btn(Find<TButton>("Cal_Zero_Btn")),
      Panel3(Find<TPanel>("Panel3")),
      Label1(Find<TLabel>("Label1")),
      Edit1(Find<TEdit>("Edit1")),
      CalBtn(Find<TButton>("CalBtn")),
      EditStatus(Find<TEdit>("EditStatus")),
      ComboBox4(Find<TComboBox>("ComboBox4")),
      CheckBox1(Find<TCheckBox>("CheckBox1")),
      EditCom(Find<TEdit>("EditCom")),
      FS_Value(0),
      Freq_Index(0),
      BaudText(""),
      PortText(""),
      CommPort(nullptr)
{
    // The handlers are bound after every control pointer above is set, since the lambdas use those
    // pointers.
    OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
    // A close request from the window manager quits like the quit button,
    // so the port is always disconnected.
    OnCloseRequest = [this](TObject* Sender) { QuitBtnClick(Sender); };
    QuitBtn->OnClick = [this](TObject* Sender) { QuitBtnClick(Sender); };
    CheckBtn->OnClick = [this](TObject* Sender) { CheckBtnClick(Sender); };
    Button2->OnClick = [this](TObject* Sender) { Button2Click(Sender); };
    Button1->OnClick = [this](TObject* Sender) { Button1Click(Sender); };
    Cal_Zero_Btn->OnClick = [this](TObject* Sender) { Cal_Zero_BtnClick(Sender); };
    CalBtn->OnClick = [this](TObject* Sender) { CalBtnClick(Sender); };
}

// The destruction event runs before any member is released.
TFormMain::~TFormMain()
{
    FormDestroy(this);
}

void TFormMain::FormCreate(TObject*)
{
    // Index 2 is "COM3" in PortItems, and index 1 of ComboBox4 is "10Hz" in FrequencyItems.
    ComboBox1->SetItemIndex(2);
    ComboBox4->SetItemIndex(1);
    Enable_Buttons_one();
    // The load value starts in the same six-digit form FS_DisplayText gives, e.g. 50000 as
    // "050000".
    Edit1->SetText("050000");
    Edit2->SetText("---");
    FS_Value = 0;
    EditStatus->SetText("COM番号を選んで接続確認して下さい");
    EditCom->SetText("---");
    // Centres the window on the screen, e.g. screen height 768 and window height 400 give top (768
    // - 400) / 2 = 184.
    SetTop((GetSystemMetrics(SM_CYSCREEN) - Height()) / 2);
    SetLeft((GetSystemMetrics(SM_CXSCREEN) - Width()) / 2);
}

void TFormMain::FormDestroy(TObject*)
{
    // The pointer is reset after the delete, so a second call does nothing.
    if (CommPort != nullptr) {
        delete CommPort;
        CommPort = nullptr;
    }
}

void TFormMain::QuitBtnClick(TObject*)
{
    // Disconnects before closing, and does nothing to the port when none was ever opened.
    if (CommPort != nullptr) CommPort->Disconnect();
    Close();
}

void TFormMain::Enable_Buttons_one()
{
    ComboBox1->SetEnabled(true);
    Button1->SetEnabled(false);
    Button2->SetEnabled(false);
    Cal_Zero_Btn->SetEnabled(false);
    CalBtn->SetEnabled(false);
    CheckBtn->SetEnabled(true);
    CheckBox1->SetEnabled(true);
}

void TFormMain::Enable_Buttons_etc()
{
    ComboBox1->SetEnabled(false);
    Button1->SetEnabled(true);
    Button2->SetEnabled(true);
    Cal_Zero_Btn->SetEnabled(true);
    CalBtn->SetEnabled(true);
    CheckBtn->SetEnabled(false);
    CheckBox1->SetEnabled(false);
}

void TFormMain::Disable_Buttons()
{
    ComboBox1->SetEnabled(false);
    Button1->SetEnabled(false);
    Button2->SetEnabled(false);
    Cal_Zero_Btn->SetEnabled(false);
    CalBtn->SetEnabled(false);
    CheckBtn->SetEnabled(false);
    CheckBox1->SetEnabled(false);
}
