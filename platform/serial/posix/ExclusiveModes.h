// The terminals that this process holds in exclusive mode. A
// pseudo-terminal keeps that mode after its holder has died and then
// refuses every later opener, root too; so the mode is given back on every
// end of the process that runs code of ours: exit, std::terminate, and the
// fatal signals SIGABRT, SIGSEGV, SIGBUS, SIGILL and SIGFPE. Only SIGKILL
// (and _exit) end the process without it.
#pragma once

// Sets the terminal open at fd to exclusive mode (TIOCEXCL); false, with
// the mode untouched, when it cannot be set, or when the process holds as
// many terminals as it can give back.
bool TakeExclusiveMode(int fd);
// Gives the mode back (TIOCNXCL), before fd is closed.
void GiveExclusiveModeBack(int fd);
