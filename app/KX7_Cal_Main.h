// The tool's one window: its controls, the connection state that every
// operation shares, and the control sets.
#pragma once

#include <cstdint>

#include "CPDrv.h"
#include "Forms.h"
#include "System.h"

class TFormMain : public TForm {
public:
    // Components of the window description.
    TButton* QuitBtn;
    TButton* CheckBtn;
    TComboBox* ComboBox1;
    TPanel* Panel1;
    TLabel* Label7;
    TEdit* Edit2;
    TLabel* Label9;
    TButton* Button1;
    TButton* Button2;
    TPanel* Panel2;
    TButton* Cal_Zero_Btn;
    TPanel* Panel3;
    TLabel* Label1;
    TEdit* Edit1;
    TButton* CalBtn;
    TEdit* EditStatus;
    TComboBox* ComboBox4;
    TCheckBox* CheckBox1;
    TEdit* EditCom;

    // Handlers and operations bound by the window description.
    void QuitBtnClick(TObject* Sender);
    void FormCreate(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void CheckBtnClick(TObject* Sender);
    void Cal_Zero_BtnClick(TObject* Sender);
    void CommPort_Close();
    void SetCommPortNum();
    void SetCommPortBaudRate();
    void Enable_Buttons_etc();
    void Disable_Buttons();
    void Enable_Buttons_one();
    void Button2Click(TObject* Sender);
    void Button1Click(TObject* Sender);
    void CalBtnClick(TObject* Sender);

    // Connection state.
    int32_t FS_Value;
    int32_t Freq_Index;
    AnsiString BaudText;
    AnsiString PortText;
    TCommPortDriver* CommPort;

    bool CommPort_Query(char* command, char* reply, int32_t length, int32_t limit);
    bool CommPort_Command(char* command, char* expected, int32_t limit);
    bool Read_Frequency();
    bool Read_FS_Value();

    explicit TFormMain(TComponent* Owner);
    ~TFormMain() override;
};

extern TFormMain* FormMain;

// The window description.
const TFormDesc& FormMainDescription();

// The full-scale display value as shown: its decimal text with zeros put in
// front until it is six characters long.
AnsiString FS_DisplayText(int32_t value);
