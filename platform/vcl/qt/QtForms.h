// What the Qt backend of the class library offers beyond its contract, to
// tests and benchmarks: the widgets behind the controls and forms.
#pragma once

#include "Forms.h"

class QWidget;

QWidget* WidgetOf(const TControl* control);
QWidget* WidgetOf(const TForm* form);
