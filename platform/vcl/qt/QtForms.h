// What the Qt backend of the class library offers beyond its contract, to
// the other Linux layers and to tests: the widgets behind the controls and
// forms, and a wait on a descriptor that keeps the window alive.
#pragma once

#include "Forms.h"

class QWidget;

QWidget* WidgetOf(const TControl* control);
QWidget* WidgetOf(const TForm* form);

// Sleeps until a window message arrives, the descriptor becomes readable
// (fd < 0: none to watch) or timeoutMs have passed, and processes what woke
// it.
void WaitForMessages(int fd, int timeoutMs);
