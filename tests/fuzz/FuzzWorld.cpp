/*
 * Builds once, in the fuzzer's initialize hook, the offscreen window and simulated unit that every
 * input shares, and reconnects the window before inputs.
 */
#include "FuzzWorld.h"

#include <cstdlib>

#include "Windows.h"

FuzzWorld& World()
{
    static FuzzWorld world;
    return world;
}

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char folder[] = "/tmp/kx7-fuzz-XXXXXX";
    setenv("KX7_COM_DIR", mkdtemp(folder), 1);
    new TApplication((*argv)[0]);
    World().Unit = new kx7sim::SimUnit(folder, 3);
    World().Unit->SetCalibrationMs(0);
    // Boxes are counted and answered OK at once, so no input blocks on one.
    SetMessageBoxPresenter([](const std::string&, const std::string&, UINT) {
        ++World().Boxes;
        return IDOK;
    });
    Application->CreateForm(FormMain);
    World().Form = FormMain;
    StayConnected();
    return 0;
}

// The unit answers normally, but a busy machine may let a 50 ms limit pass.
void StayConnected()
{
    TFormMain* form = World().Form;
    // At most five checks are run, stopping once the check button goes disabled; a write button
    // still disabled afterwards aborts the run.
    for (int attempt = 0; attempt < 5 && form->CheckBtn->Enabled(); ++attempt) form->CheckBtnClick(nullptr);
    if (!form->Button1->Enabled()) abort();
}

AnsiString Shown(const AnsiString& text)
{
    return AnsiString(Cp932FromUtf8(Utf8FromCp932(text.Bytes())));
}
