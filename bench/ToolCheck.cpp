// The tool's connection check in a process of its own, driven by the
// benchmark as its peers are (CheckRequests.h): a check of COM3 in the port
// folder of KX7_COM_DIR, timed from the click to its end. The port is
// closed after each check, for the next program's turn.
#include <QCheckBox>

#include "CheckRequests.h"
#include "KX7_Cal_Main.h"
#include "QtForms.h"
#include "Table.h"
#include "Windows.h"

int main(int, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication application(argv[0]);
    // A unit that is not identified gets its box dismissed at once, so that
    // a broken run goes on.
    SetMessageBoxPresenter([](const std::string&, const std::string&, UINT) { return IDOK; });
    Application->CreateForm(FormMain);
    ServeCheckRequests([](int baud, double& ms) {
        static_cast<QCheckBox*>(WidgetOf(FormMain->CheckBox1))->setChecked(baud == 38400);
        auto begin = Clock::now();
        FormMain->CheckBtnClick(nullptr);
        ms = Ms(Clock::now() - begin);
        bool identified = FormMain->CommPort != nullptr;
        FormMain->CommPort_Close();
        return identified;
    });
    delete FormMain;
    return 0;
}
