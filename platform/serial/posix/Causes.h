// What the system lets a user see of why a device did not open, for the
// operator's words (Refusals.h).
#pragma once

#include <sys/types.h>

#include <string>

// "minicom (プロセス 812)": the program's name as the kernel knows it, or
// the pid alone when its name cannot be read; empty for pid 0.
std::string ProgramOf(pid_t pid);

// What gives this user access to the device at path: joining the group
// that may open it (the command, then logging in again), or only logging
// in again when the user has joined it since; else asking the PC's
// administrator.
std::string AccessRemedy(const std::string& path);
