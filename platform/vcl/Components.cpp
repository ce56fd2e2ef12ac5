// What the class library does alike on every toolkit: components owned by
// components, the application object's record of its forms, and how its
// loop ends.
#include "Forms.h"

#include <algorithm>

#include "Windows.h"

TApplication* Application = nullptr;

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner)
{
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent()
{
    DestroyComponents();
    if (FOwner) {
        auto& siblings = FOwner->FComponents;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

void TComponent::DestroyComponents()
{
    while (!FComponents.empty()) delete FComponents.back();
}

void TApplication::FormCreated(TForm* form)
{
    if (!FMainForm) FMainForm = form;
    if (form->OnCreate) form->OnCreate(form);
}

void TApplication::FormDestroyed(TForm* form)
{
    if (FMainForm == form) FMainForm = nullptr;
}

// The library's error box: the message under the application title.
void TApplication::ShowException(const Exception& exception)
{
    MessageBoxA(nullptr, exception.Message.c_str(), FTitle.c_str(), MB_ICONERROR | MB_OK);
}

// Ends Run's message loop once the handler in progress returns. A message
// box open in that handler stays until it is dismissed, and boxes shown
// on the way out are still shown.
void TApplication::Terminate()
{
    FTerminated = true;
    StopLoop();
}

void TApplication::HandleEvent(const std::function<void()>& handler)
{
    // Outside Run (a handler called directly) there is nothing to unwind.
    if (!LoopRunning()) {
        handler();
        return;
    }
    try {
        handler();
    } catch (...) {
        if (!FEscaped) FEscaped = std::current_exception();
        StopLoop();
    }
}
