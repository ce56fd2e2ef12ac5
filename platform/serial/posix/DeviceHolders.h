// The processes that hold a device open, found as fuser finds them.
#pragma once

#include <string>

// Whether a process holds the character device at path open: a descriptor
// under /proc/<pid>/fd of the same device number. A user other than root
// may look only into processes of its own, so those of other users are not
// seen. Never waits on a file's server, and keeps no descriptor open.
bool HeldOpen(const std::string& path);
