// A window connected to a simulated unit, made once for all the inputs of
// a fuzz run, and the codec round trip that texts take through the window.
#pragma once

#include "Codec.h"
#include "KX7_Cal_Main.h"
#include "SimUnit.h"

struct FuzzWorld {
    kx7sim::SimUnit* Unit;
    TFormMain* Form;
    int Boxes = 0;
};

// Made by LLVMFuzzerInitialize, before the first input.
FuzzWorld& World();
// A fresh connection check when the last input left the window idle.
void StayConnected();
// A text as the window gives it back once it has shown it.
AnsiString Shown(const AnsiString& text);
