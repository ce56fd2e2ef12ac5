// The probes' own stand-in for the Win32 class library's application
// object: just enough for the serial component, whose reads process the
// thread's messages while they wait. Dropped once the class library's
// Win32 backend builds with the probes.
#include "Forms.h"

#include "Windows.h"

struct TNativeApplication {};

TApplication::TApplication(const char*) : TComponent(nullptr), FNative(std::make_unique<TNativeApplication>()) {}

TApplication::~TApplication()
{
    DestroyComponents();
}

void TApplication::ProcessMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}
