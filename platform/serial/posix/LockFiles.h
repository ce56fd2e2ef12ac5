// The UUCP lock files by which other programs (minicom, those built on Qt)
// say that they hold a port. The tool reads them and never writes them.
#pragma once

#include <sys/types.h>

#include <string>

// The live process that the lock file of the /dev node names, when root or
// the user that process runs as wrote the file; else 0. Everyone may write
// into the lock folder and the names are predictable, so any other lock
// file may be forged: it is ignored, and left where it is.
pid_t LockingProcess(const std::string& node);
