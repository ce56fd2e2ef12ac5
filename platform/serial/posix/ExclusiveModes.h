// The terminals that this process holds in exclusive mode, and the low
// latency that it asked their drivers for. A pseudo-terminal keeps that
// mode after its holder has died and then refuses every later opener, root
// too; a driver keeps low latency after the last close, for every program
// after. So both are given back on every end of the process that runs code
// of ours: exit, std::terminate, and the fatal signals SIGABRT, SIGSEGV,
// SIGBUS, SIGILL and SIGFPE. Only SIGKILL (and _exit) end the process
// without it.
#pragma once

// Sets the terminal open at fd to exclusive mode (TIOCEXCL); false, with
// the mode untouched, when it cannot be set, or when the process holds as
// many terminals as it can give back.
bool TakeExclusiveMode(int fd);
// Gives the mode back (TIOCNXCL), before fd is closed.
void GiveExclusiveModeBack(int fd);
// Asks the driver of a terminal held in exclusive mode for low latency
// (ASYNC_LOW_LATENCY). True when it took the flag; false, with the driver
// as it was, when the flag was set already, or the driver refuses it or
// ignores it.
bool TakeLowLatency(int fd);
// Clears the flag again where TakeLowLatency set it, before the exclusive
// mode is given back.
void GiveLowLatencyBack(int fd);
