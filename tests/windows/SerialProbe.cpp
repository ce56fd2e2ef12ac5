// Runs the serial component through a script given on the command line, one
// step an argument (SerialScript.h), and prints one line a step: its name,
// its result, the milliseconds it took and the bytes it gave.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "CPDrv.h"
#include "SerialScript.h"
#include "Windows.h"

namespace {

// What the timers started by the steps are to do.
std::map<UINT_PTR, std::function<void()>> timed;

void CALLBACK RunTimed(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    std::function<void()> act = timed[timer];
    timed.erase(timer);
    act();
}

void StartTimer(int ms, std::function<void()> act)
{
    UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(ms), RunTimed);
    if (timer) timed[timer] = std::move(act);
}

}  // namespace

int main(int argc, char** argv)
{
    TApplication application("SerialProbe");
    Application = &application;
    {
        TCommPortDriver port(nullptr);
        for (int i = 1; i < argc; ++i) {
            printf("%s\n", OutcomeLine(argv[i], RunStep(port, argv[i], StartTimer)).c_str());
            fflush(stdout);
        }
    }
    Application = nullptr;
    return 0;
}
