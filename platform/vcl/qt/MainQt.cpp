// The entry of the program: the application object exists before WinMain
// runs, as on the platform the tool was written for. The tool takes no
// command-line options: every argument is ignored.
#include "Forms.h"
#include "Session.h"
#include "Windows.h"

// What the process cannot run without is made sure of first, before any
// object of the program exists and before the toolkit opens anything.
int main(int, char** argv)
{
    ReserveDescriptors();
    OpenTextCodec();
    TApplication application(argv[0]);
    return WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL);
}
