// The processes that hold a device open, found as fuser finds them.
#pragma once

#include <sys/types.h>

#include <string>

// A process other than this one that holds the character device at path
// open, or 0: a descriptor under /proc/<pid>/fd of the same device number.
// A user other than root may look only into processes of its own, so those
// of other users are not seen. Never waits on a file's server, and keeps no
// descriptor open.
pid_t HolderOf(const std::string& path);

// The process that holds a flock on the file open at fd, as the kernel
// lists the locks in /proc/locks (every user may read them), or 0.
pid_t FlockHolderOf(int fd);
