// What the class library does alike on every toolkit: components owned by
// components, and the application object's record of its forms.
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
