// Programs that the tests start: the built tool, and an X server.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A started program, killed when it goes out of scope if still running.
class Child {
public:
    // Runs argv with the environment of the test plus `environment`
    // ("NAME=value"; "NAME=" removes NAME).
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    // Runs body in a copy of the test process, which ends with its result
    // as exit code.
    explicit Child(const std::function<int()>& body);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return FPid; }
    // The exit code once it ended within timeoutMs; -1 when it is still
    // running, 128 + n when signal n ended it.
    int Wait(int timeoutMs);
    bool Running();
    void Kill(int signal);

private:
    pid_t FPid = -1;
    int FStatus = -1;
};

// The test's environment plus `settings` ("NAME=value"; "NAME=" removes
// NAME), as "NAME=value" entries.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings);
// Pointers to the texts, and a null pointer after them, for exec.
std::vector<char*> NullTerminated(std::vector<std::string>& texts);

// A private X server for the test's lifetime.
class XServer {
public:
    XServer();
    ~XServer();
    const std::string& Display() const { return FDisplay; }
    // The ids of the visible windows whose title matches the pattern
    // (UTF-8, an extended regular expression).
    std::vector<std::string> VisibleWindows(const std::string& pattern) const;

private:
    std::unique_ptr<Child> FServer;
    std::string FDisplay;
};

// Output of a shell command (xdotool and friends).
std::string Shell(const std::string& command);

// Whether `done` holds within timeoutMs, asked every 10 ms.
bool Within(int timeoutMs, const std::function<bool()>& done);

// Waits until the path exists; false after timeoutMs.
bool WaitForPath(const std::string& path, int timeoutMs);

// Waits until a program listens on the local socket; false after timeoutMs.
bool WaitForListener(const std::string& socketPath, int timeoutMs);

// Inodes of the local sockets listening at the path.
std::set<std::string> ListeningSockets(const std::string& socketPath);

// Waits until a program listens at the path, without connecting to it;
// false after timeoutMs.
bool WaitUntilListening(const std::string& socketPath, int timeoutMs);

// The connections that the program listening at the path has taken and not
// yet closed.
int ConnectionsAt(const std::string& socketPath);

// Waits until another program holds a lock (flock) on the file; false after
// timeoutMs.
bool WaitUntilLocked(const std::string& path, int timeoutMs);

// Whether the process holds one of the sockets.
bool Holds(pid_t pid, const std::set<std::string>& inodes);

// The number of descriptors by which the process holds the character device
// at path open.
int DescriptorsOf(pid_t pid, const std::string& path);

// Bytes that have reached this process's open port on the device and wait
// to be read, as the serial component sees its queue; -1 when this process
// does not hold the device open.
int QueuedAt(const std::string& device);
// Waits until that many are queued; false after timeoutMs. The kernel hands
// bytes across a pseudo-terminal in a worker thread of its own, which a busy
// machine may run late.
bool WaitUntilQueued(const std::string& device, int count, int timeoutMs);

// A program that holds the file open by the shell's redirection in
// `command`, which names the file as "$0" ("sleep 60 <>\"$0\""), with no
// lock of any kind on it; started once it holds it (null if it did not).
std::unique_ptr<Child> HoldingProgram(const std::string& command, const std::string& path);

// The descriptors that this process holds open.
int OpenDescriptors();

// A figure in KiB of a process's /proc/<pid>/status ("VmRSS:", "VmHWM:"),
// or 0.
long StatusKiB(pid_t pid, const char* field);

// A private temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};
