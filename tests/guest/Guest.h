// A virtual machine on Debian's kernel whose root is the host's, read-only,
// so that the host's build runs in it unchanged. Its serial devices: a
// second UART and a USB adapter (FTDI), whose far ends are host terminals
// that the test holds, and a USB gadget's serial line inside it, whose host
// side is a CDC-ACM device. The agent built beside the test runs in it and
// takes requests over a control port; QEMU's monitor plugs the adapter out
// and in.
#pragma once

#include <sys/types.h>

#include <string>

class Guest {
public:
    struct Setup {
        std::string Source;         // the project's source folder
        std::string Build;          // its build folder
        std::string Folder;         // the kernel, the initramfs and the logs
        std::string Agent;          // the agent, by its path on the host
        std::string UartFarEnd;     // the terminal behind the guest's ttyS1
        std::string AdapterFarEnd;  // the terminal behind its USB adapter
    };

    // Prepares and boots the guest, and waits for its agent. Throws with one
    // line that says what failed.
    explicit Guest(const Setup& setup);
    // Asks the agent to end and the guest to power off; kills it when it
    // does not within a bounded time.
    ~Guest();
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    // One request to the agent, and its answer line. Throws after timeoutMs.
    std::string Ask(const std::string& request, int timeoutMs = 120000);
    void Send(const std::string& request);
    std::string Reply(int timeoutMs);

    // Plugs the USB adapter out, or in again, through QEMU's monitor.
    void RemoveAdapter();
    void AddAdapter();

    // "KVM" or "TCG", and why KVM did not boot the guest where it was tried.
    const std::string& Accelerator() const { return FAccelerator; }
    // The agent's greeting: the guest kernel's release.
    const std::string& Kernel() const { return FKernel; }
    // QEMU's peak resident memory so far.
    long PeakMemoryKiB() const;

private:
    std::string Boot(const std::string& accelerator, int readyMs);
    void Stop();
    std::string Monitor(const std::string& command, const std::string& event = "");
    std::string Line(int fd, std::string& pending, int timeoutMs, const char* what);

    Setup FSetup;
    std::string Sockets;
    pid_t FQemu = -1;
    int FControl = -1;
    int FMonitor = -1;
    std::string FControlPending;
    std::string FMonitorPending;
    std::string FAccelerator;
    std::string FKernel;
};
