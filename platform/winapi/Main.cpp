// The entry of the program: the application object exists before WinMain
// runs, as on the platform the tool was written for.
#include <cstdio>
#include <cstdlib>

#include "Forms.h"
#include "Windows.h"

namespace {

bool Set(const char* name)
{
    const char* value = getenv(name);
    return value && *value;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
        fprintf(stderr,
                "kx7-cal: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                "Run it on a desktop, or under a virtual X server: xvfb-run -a kx7-cal\n");
        return 1;
    }
    TApplication application(argc, argv);
    return WinMain(nullptr, nullptr, argc > 1 ? argv[1] : nullptr, SW_SHOWNORMAL);
}
