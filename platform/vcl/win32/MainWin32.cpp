// The entry of the program: the application object exists before WinMain
// runs, as on the platform the tool was written for. The tool takes no
// command-line options: WinMain is given none.
#include "Forms.h"
#include "Windows.h"

int main()
{
    TApplication application("kx7-cal");
    return WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWNORMAL);
}
