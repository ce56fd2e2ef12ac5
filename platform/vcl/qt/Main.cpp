// The entry of the program: the application object exists before WinMain
// runs, as on the platform the tool was written for. The tool takes no
// command-line options: every argument is ignored.
#include "Forms.h"
#include "Windows.h"

int main(int, char** argv)
{
    TApplication application(argv[0]);
    return WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL);
}
