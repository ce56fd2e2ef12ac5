/*
 * Boots a QEMU virtual machine for the tests and talks to it over two Unix sockets: a line-based
 * control channel to the guest's agent and the QMP monitor. The constructor runs a preparation
 * script, then boots under KVM when /dev/kvm answers, and falls back to software emulation if that
 * boot fails. Boot forks QEMU, connects both sockets, negotiates monitor capabilities and waits
 * for the agent's ready line. Ask, Reply and Monitor all read through Line, which keeps a
 * per-socket buffer of partial input between calls. The destructor asks the agent to exit, waits
 * for QEMU, then kills what remains.
 */
#include "Guest.h"

#include <fcntl.h>
#include <linux/kvm.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool KvmWorks()
{
    // Only an ioctl answer that matches the compiled-in API version counts; a missing or
    // unopenable device gives false.
    int fd = open("/dev/kvm", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool works = ioctl(fd, KVM_GET_API_VERSION, 0) == KVM_API_VERSION;
    close(fd);
    return works;
}

// QEMU makes its sockets a moment after it starts.
int ConnectTo(const std::string& path, int timeoutMs)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is cut one byte short, so the zero-initialized address stays terminated.
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A refused connect closes the socket and retries every 50 ms until the deadline,
        // returning -1 after it.
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        if (Clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string LastLine(const std::string& path)
{
    std::ifstream file(path);
    std::string last;
    for (std::string line; std::getline(file, line);) {
        // Blank lines are skipped, so a trailing newline still yields the last text line; an
        // unreadable file gives an empty string.
        if (!line.empty()) last = line;
    }
    return last;
}

void WriteAll(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        // Short writes continue from where they stopped; zero or an error throws.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) throw std::runtime_error("the guest's socket closed");
        done += static_cast<size_t>(n);
    }
}

}  // namespace

Guest::Guest(const Setup& setup) : FSetup(setup)
{
    mkdir(setup.Folder.c_str(), 0755);
    std::string prepared = setup.Folder + "/prepare.log";
    std::string prepare = "bash '" + setup.Source + "/tests/guest/prepare.sh' '" + setup.Source + "' '" + setup.Folder +
                          "' >'" + prepared + "' 2>&1";
    // A failing script's last non-empty output line becomes the exception text, pointing to the
    // full log.
    if (system(prepare.c_str()) != 0) throw std::runtime_error(LastLine(prepared) + " (see " + prepared + ")");

    char sockets[] = "/tmp/kx7-guest-XXXXXX";
    if (!mkdtemp(sockets)) throw std::runtime_error("real_drivers_test: no folder for the guest's sockets");
    Sockets = sockets;
    // A /dev/kvm that answers may still not run this kernel (a nested
    // hypervisor that takes only guests made for it hangs it in its first
    // steps): a guest that is not up under KVM within a minute, where it
    // needs seconds, is booted again under software emulation.
    std::string kvmFailure;
    if (KvmWorks()) {
        kvmFailure = Boot("KVM", 60000);
        // An empty string from Boot means the agent greeted; otherwise Stop kills QEMU and unlinks
        // its sockets before the second boot reuses the same paths.
        if (kvmFailure.empty()) return;
        Stop();
    }
    std::string failure = Boot("TCG", 300000);
    if (!failure.empty()) {
        Stop();
        throw std::runtime_error(failure);
    }
    // Boot has already set FAccelerator to "TCG"; a failed KVM attempt is recorded in it beside
    // its reason.
    if (!kvmFailure.empty()) FAccelerator = "TCG (KVM did not boot it: " + kvmFailure + ")";
}

// Starts QEMU and waits for the agent's greeting; the failure in one line,
// or nothing.
std::string Guest::Boot(const std::string& accelerator, int readyMs)
{
    const Setup& setup = FSetup;
    FAccelerator = accelerator;
    std::vector<std::string> argv = {"qemu-system-x86_64", "-nodefaults", "-no-user-config", "-display", "none",
                                     "-no-reboot", "-machine", "q35", "-smp", "2", "-m", "1024"};
    // Software emulation's default translation cache alone takes 1 GiB.
    for (const char* word : accelerator == "KVM" ? std::vector<const char*>{"-accel", "kvm", "-cpu", "host"}
                                                 : std::vector<const char*>{"-accel", "tcg,tb-size=256"}) {
        argv.push_back(word);
    }
    // The far ends are opened as serial devices, so that the line settings
    // that the guest gives its ports reach them.
    for (const std::string& word : std::vector<std::string>{
             "-kernel", setup.Folder + "/vmlinuz", "-initrd", setup.Folder + "/initramfs.cpio", "-append",
             "console=ttyS0 8250.nr_uarts=32 panic=-1 quiet kx7.agent=" + setup.Agent + " kx7.keep=" + setup.Source +
                 "," + setup.Build,
             "-serial", "file:" + setup.Folder + "/console.log",
             "-chardev", "serial,id=uart,path=" + setup.UartFarEnd, "-serial", "chardev:uart",
             "-device", "qemu-xhci,id=xhci",
             "-chardev", "serial,id=adapter,path=" + setup.AdapterFarEnd,
             "-device", "usb-serial,id=adapter,bus=xhci.0,chardev=adapter",
             "-device", "virtio-serial-pci",
             "-chardev", "socket,id=control,path=" + Sockets + "/control,server=on,wait=off",
             "-device", "virtserialport,chardev=control,name=kx7.control",
             "-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap",
             "-qmp", "unix:" + Sockets + "/monitor,server=on,wait=off"}) {
        argv.push_back(word);
    }
    std::vector<char*> args;
    // execvp needs mutable char pointers into argv, which must outlive the fork, and the list must
    // end with a null.
    for (std::string& word : argv) args.push_back(word.data());
    args.push_back(nullptr);
    std::string log = setup.Folder + "/qemu.log";
    pid_t parent = getpid();
    FQemu = fork();
    if (FQemu < 0) return "real_drivers_test: cannot start QEMU";
    if (FQemu == 0) {
        // The guest never outlives the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent had already died before prctl took effect, the death signal would never
        // come, so the child leaves.
        if (getppid() != parent) _exit(127);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // QEMU's standard output and error both go to qemu.log, whose last line explains a failed
        // start.
        dup2(out, 1);
        dup2(out, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Both sockets are servers with wait=off, so QEMU does not wait for a client, and the connects
    // retry until the sockets exist.
    FControl = ConnectTo(Sockets + "/control", 20000);
    FMonitor = ConnectTo(Sockets + "/monitor", 20000);
    if (FControl < 0 || FMonitor < 0) {
        return "real_drivers_test: QEMU did not start: " + LastLine(log) + " (see " + log + ")";
    }
    std::string ready;
    try {
        // QMP sends a greeting line before it accepts commands, and qmp_capabilities must come
        // before any other command.
        Line(FMonitor, FMonitorPending, 20000, "monitor");  // its greeting
        Monitor("{\"execute\":\"qmp_capabilities\"}");
        // Booting and starting Qt from the host's disk through 9p take a
        // while under software emulation.
        ready = Reply(readyMs);
    } catch (const std::exception& failure) {
        return failure.what();
    }
    if (ready.rfind("ready\t", 0) != 0) {
        return "real_drivers_test: the guest's agent did not start: " + ready + " (see " + setup.Folder +
               "/console.log)";
    }
    FKernel = ready.substr(6);
    return "";
}

// Kills QEMU at once and forgets its sockets.
void Guest::Stop()
{
    if (FQemu > 0) {
        kill(FQemu, SIGKILL);
        waitpid(FQemu, nullptr, 0);
        FQemu = -1;
    }
    if (FControl >= 0) close(FControl);
    if (FMonitor >= 0) close(FMonitor);
    FControl = FMonitor = -1;
    FControlPending.clear();
    FMonitorPending.clear();
    unlink((Sockets + "/control").c_str());
    unlink((Sockets + "/monitor").c_str());
}

Guest::~Guest()
{
    if (FControl >= 0) {
        try {
            // Exit failures are swallowed so the destructor does not throw; QEMU is then given up
            // to 30 s to end before Stop kills it.
            Ask("exit", 20000);
        } catch (const std::exception&) {
        }
    }
    auto end = Clock::now() + std::chrono::seconds(30);
    while (FQemu > 0 && Clock::now() <= end) {
        if (waitpid(FQemu, nullptr, WNOHANG) != 0) {
            FQemu = -1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    Stop();
    if (!Sockets.empty()) (void)!system(("rm -rf '" + Sockets + "'").c_str());
}

std::string Guest::Ask(const std::string& request, int timeoutMs)
{
    Send(request);
    return Reply(timeoutMs);
}

void Guest::Send(const std::string& request)
{
    WriteAll(FControl, request + "\n");
}

std::string Guest::Reply(int timeoutMs)
{
    return Line(FControl, FControlPending, timeoutMs, "guest's agent");
}

std::string Guest::Line(int fd, std::string& pending, int timeoutMs, const char* what)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines already buffered from an earlier read are returned first, without touching the
        // socket.
        size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return line;
        }
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (left <= 0) {
            throw std::runtime_error(std::string("no answer from the ") + what + " within " +
                                     std::to_string(timeoutMs) + " ms");
        }
        pollfd watch{fd, POLLIN, 0};
        // Waits at most 500 ms at a time, so a QEMU that has exited is noticed between polls and
        // becomes an error carrying qemu.log's last line.
        if (poll(&watch, 1, std::min(left, 500)) <= 0) {
            int status = 0;
            if (waitpid(FQemu, &status, WNOHANG) == FQemu) {
                FQemu = -1;
                throw std::runtime_error("QEMU ended: " + LastLine(FSetup.Folder + "/qemu.log"));
            }
            continue;
        }
        char buffer[1024];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error(std::string("the ") + what + " closed its socket");
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// Answers come in order, events in between; the event may come before
// or after the command's answer.
std::string Guest::Monitor(const std::string& command, const std::string& event)
{
    WriteAll(FMonitor, command + "\n");
    std::string answer;
    bool seen = event.empty();
    while (answer.empty() || !seen) {
        std::string line = Line(FMonitor, FMonitorPending, 20000, "monitor");
        // Events are matched by their quoted name anywhere in the line, for example
        // "DEVICE_DELETED" inside an event object.
        if (!event.empty() && line.find("\"" + event + "\"") != std::string::npos) seen = true;
        if (line.find("\"return\"") != std::string::npos) answer = line;
        // An error reply ends the exchange with an exception instead of waiting for a return.
        if (line.find("\"error\"") != std::string::npos) throw std::runtime_error("QEMU refused " + command + ": " + line);
    }
    return answer;
}

void Guest::RemoveAdapter()
{
    // device_del only starts the removal; waiting for DEVICE_DELETED means the adapter is gone
    // when this returns.
    Monitor("{\"execute\":\"device_del\",\"arguments\":{\"id\":\"adapter\"}}", "DEVICE_DELETED");
}

void Guest::AddAdapter()
{
    // Re-adds the adapter with the same id, bus and chardev that the boot line gave it.
    Monitor("{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-serial\",\"id\":\"adapter\","
            "\"bus\":\"xhci.0\",\"chardev\":\"adapter\"}}");
}

long Guest::PeakMemoryKiB() const
{
    std::ifstream status("/proc/" + std::to_string(FQemu) + "/status");
    for (std::string line; std::getline(status, line);) {
        // VmHWM is the process's peak resident set in KiB; the result is 0 when the line or the
        // file is absent, as after QEMU has ended.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}
