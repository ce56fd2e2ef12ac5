// The UUCP lock files by which other programs (minicom, those built on Qt)
// say that they hold a port. The tool reads them and never writes them.
#pragma once

#include <string>

// Whether the lock file of the /dev node names a live process, and was
// written by root or by the user that process runs as. Everyone may write
// into the lock folder and the names are predictable, so any other lock
// file may be forged: it is ignored, and left where it is.
bool LockedByLiveProcess(const std::string& node);
