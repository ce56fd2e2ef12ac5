// The real-driver test's agent inside the guest. It hosts the tool's window
// on the guest's own X server, runs the built program there, looks at the
// guest's serial devices as root and as another user, and serves a
// simulated unit on the USB gadget's serial line. It reads one request a
// line from the control port and answers each with one line: "ok" and the
// fields, or "error" and why, separated by tabs. The status texts go back
// as the window holds them, in code page 932.
#include <QCheckBox>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "CPDrv.h"
#include "Codec.h"
#include "KX7_Cal_Main.h"
#include "Processes.h"
#include "QtForms.h"
#include "SimUnit.h"
#include "Windows.h"

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::string>;

constexpr uid_t Nobody = 65534;
// An operator's account, in the group that may use serial devices.
constexpr uid_t Operator = 1500;
const char* const Gadget = "/dev/ttyGS0";

gid_t Dialout()
{
    group* found = getgrnam("dialout");
    if (!found) throw std::runtime_error("no group dialout");
    return found->gr_gid;
}

bool BecomeOperator(gid_t dialout)
{
    return setgroups(1, &dialout) == 0 && setgid(Operator) == 0 && setuid(Operator) == 0;
}

// Runs body where no exception can pass: one that escapes ends the process
// through std::terminate.
void Uncaught(const std::function<void()>& body) noexcept
{
    body();
}

std::string Joined(const Fields& fields, const char* separator)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? separator : "") + fields[i];
    return line;
}

// A command as one field of a line: other bytes than printable ones as \xNN.
std::string Printable(const std::string& command)
{
    std::string text;
    for (unsigned char byte : command) {
        char escaped[8];
        snprintf(escaped, sizeof escaped, byte > 0x20 && byte < 0x7F && byte != ',' ? "%c" : "\\x%02X", byte);
        text += escaped;
    }
    return text;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Each look may start a program, which is slow in the guest and takes
// time from what is looked at: they are spaced out.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// One write, as sysfs takes it, whose failure is seen.
bool WriteFile(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

bool Exists(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

// The virtio port that the host named kx7.control.
std::string ControlPort()
{
    std::string found;
    WaitUntil(
        [&] {
            DIR* ports = opendir("/sys/class/virtio-ports");
            if (!ports) return false;
            while (dirent* entry = readdir(ports)) {
                std::ifstream name(std::string("/sys/class/virtio-ports/") + entry->d_name + "/name");
                std::string text;
                if (std::getline(name, text) && text == "kx7.control") found = std::string("/dev/") + entry->d_name;
            }
            closedir(ports);
            return !found.empty();
        },
        30000);
    return found;
}

int BitsPerSecond(speed_t speed)
{
    for (auto [code, bits] : {std::pair<speed_t, int>{B0, 0}, std::pair<speed_t, int>{B9600, 9600},
                              std::pair<speed_t, int>{B38400, 38400}, std::pair<speed_t, int>{B115200, 115200}}) {
        if (speed == code) return bits;
    }
    return -1;
}

// What another user of the group dialout gets who opens the device while
// the agent holds no part of it: "ok", or the error's name.
std::string OtherUserOpens(const std::string& device)
{
    gid_t dialout = Dialout();
    Child other([device, dialout] {
        if (setgroups(1, &dialout) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) return 255;
        int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        close(fd);
        return 0;
    });
    int code = other.Wait(10000);
    if (code < 0) return "hung";
    if (code == 0) return "ok";
    if (code == 255) return "cannot become nobody";
    const char* name = strerrorname_np(code);
    return name ? name : std::to_string(code);
}

// Whether root may take the device's flock now: nobody holds one.
std::string Lockable(const std::string& device)
{
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return strerrorname_np(errno);
    bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked ? "ok" : "held";
}

class Agent {
public:
    explicit Agent(const std::string& control) : FControl(open(control.c_str(), O_RDWR | O_CLOEXEC))
    {
        SetMessageBoxPresenter([this](const std::string& text, const std::string&, UINT) {
            FBoxes.push_back(text);
            return IDOK;
        });
    }

    bool Connected() const { return FControl >= 0; }

    void Say(const std::string& line)
    {
        std::string text = line + "\n";
        for (size_t done = 0; done < text.size();) {
            ssize_t n = write(FControl, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    // Serves requests until the host asks it to end.
    void Serve()
    {
        std::string pending;
        for (;;) {
            size_t end = pending.find('\n');
            if (end == std::string::npos) {
                Application->ProcessMessages();
                pollfd watch{FControl, POLLIN, 0};
                if (poll(&watch, 1, 20) <= 0) continue;
                char buffer[512];
                ssize_t n = read(FControl, buffer, sizeof buffer);
                if (n > 0) pending.append(buffer, static_cast<size_t>(n));
                if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            Fields request;
            std::istringstream words(line);
            for (std::string word; std::getline(words, word, '\t');) request.push_back(word);
            if (request.empty()) continue;
            if (request[0] == "exit") {
                Say("ok");
                return;
            }
            // The guest's console log, kept by the host, shows each request.
            auto start = Clock::now();
            std::string answer;
            try {
                answer = "ok\t" + Joined(Handle(request), "\t");
            } catch (const std::exception& error) {
                answer = std::string("error\t") + error.what();
            }
            Say(answer);
            fprintf(stderr, "kx7-guest-agent: %s: %s (%.0f ms)\n", Printable(line).c_str(), Printable(answer).c_str(),
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }

    // As quick to calibrate as the units on the host.
    void StartUnit()
    {
        FUnit = std::make_unique<kx7sim::SimUnit>(Gadget);
        FUnit->SetCalibrationMs(300);
    }

private:
    Fields Handle(const Fields& request)
    {
        const std::string& what = request[0];
        auto argument = [&](size_t i) -> const std::string& {
            if (i >= request.size()) throw std::runtime_error("missing argument for " + what);
            return request[i];
        };
        if (what == "window") return NewWindow();
        if (what == "select") {
            Form()->ComboBox1->SetItemIndex(std::stoi(argument(1)));
            static_cast<QCheckBox*>(WidgetOf(Form()->CheckBox1))->setChecked(argument(2) == "1");
            return {};
        }
        if (what == "type") {
            TEdit* edit = argument(1) == "Edit1" ? Form()->Edit1 : Form()->Edit2;
            edit->SetText(AnsiString(argument(2)));
            return {};
        }
        if (what == "freq") {
            Form()->ComboBox4->SetItemIndex(std::stoi(argument(1)));
            return {};
        }
        if (what == "click") return Click(argument(1));
        if (what == "close") {
            Form()->CommPort_Close();
            Form()->Enable_Buttons_one();
            return {};
        }
        if (what == "port") return {PortDeviceName(std::stoi(argument(1)))};
        if (what == "fds") return {std::to_string(OpenDescriptors())};
        if (what == "prepare") return Prepare(argument(1));
        if (what == "lines") return Lines(argument(1));
        if (what == "latency") return Latency(argument(1));
        if (what == "low-latency") return SetLowLatency(argument(1), argument(2) == "1");
        if (what == "holder") return Holder(argument(1), argument(2), argument(3));
        if (what == "other") return {OtherUserOpens(argument(1))};
        if (what == "adapter") return {NewAdapter(std::stoi(argument(1)))};
        if (what == "unit") return Unit(argument(1), request.size() > 2 ? request[2] : "");
        if (what == "program-start") return StartProgram(argument(1), argument(2), argument(3));
        if (what == "program-end") return EndProgram(argument(1), argument(2));
        throw std::runtime_error("unknown request " + what);
    }

    TFormMain* Form()
    {
        if (!FForm) throw std::runtime_error("no window");
        return FForm;
    }

    Fields NewWindow()
    {
        delete FForm;
        FForm = nullptr;
        FormMain = nullptr;
        Application->CreateForm(FormMain);
        FForm = FormMain;
        WidgetOf(FForm)->show();
        FBoxes.clear();
        return {};
    }

    // Clicks the button as the operator does and answers with what the
    // window shows once its handler has returned.
    Fields Click(const std::string& name)
    {
        std::map<std::string, TButton*> buttons = {
            {"CheckBtn", Form()->CheckBtn},         {"Button2", Form()->Button2}, {"Button1", Form()->Button1},
            {"Cal_Zero_Btn", Form()->Cal_Zero_Btn}, {"CalBtn", Form()->CalBtn},
        };
        if (!buttons.count(name)) throw std::runtime_error("no button " + name);
        size_t boxes = FBoxes.size();
        auto start = Clock::now();
        QTest::mouseClick(WidgetOf(buttons[name]), Qt::LeftButton);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::string set;
        for (TControl* control : std::vector<TControl*>{Form()->ComboBox1, Form()->Button1, Form()->Button2,
                                                        Form()->Cal_Zero_Btn, Form()->CalBtn, Form()->CheckBtn,
                                                        Form()->CheckBox1}) {
            set += control->Enabled() ? '1' : '0';
        }
        return {Form()->EditStatus->Text().Bytes(), set, std::to_string(static_cast<long>(ms)),
                std::to_string(OpenDescriptors()), std::to_string(FBoxes.size() - boxes)};
    }

    // Gives the device to the group dialout, as udev does, and leaves it at
    // settings that the tool must change: 9600 baud, 7E2, cooked. The
    // driver is as a freshly plugged FTDI chip leaves it: no low latency,
    // a latency timer of 16 ms (QEMU's reports 0).
    Fields Prepare(const std::string& device)
    {
        if (chown(device.c_str(), 0, Dialout()) != 0 || chmod(device.c_str(), 0660) != 0) {
            throw std::runtime_error("cannot give " + device + " to dialout");
        }
        SetLowLatency(device, false);
        std::string timer = LatencyTimerOf(device);
        if (!timer.empty() && !WriteFile(timer, "16\n")) throw std::runtime_error("cannot write " + timer);
        int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios settings{};
        if (fd < 0 || tcgetattr(fd, &settings) != 0) throw std::runtime_error("cannot open " + device);
        settings.c_cflag = (settings.c_cflag & ~(CSIZE | CRTSCTS)) | CS7 | PARENB | CSTOPB | CREAD | CLOCAL;
        settings.c_iflag = ICRNL | IXON;
        settings.c_oflag = OPOST | ONLCR;
        settings.c_lflag = ICANON | ECHO | ISIG;
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        tcsetattr(fd, TCSANOW, &settings);
        close(fd);
        return {};
    }

    // The line as the driver holds it: speed, the four flag words, the
    // modem lines and the exclusive mode. Root may open it while the tool
    // holds it.
    Fields Lines(const std::string& device)
    {
        int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios settings{};
        if (fd < 0 || tcgetattr(fd, &settings) != 0) throw std::runtime_error("cannot open " + device);
        int modem = 0;
        int exclusive = 0;
        std::string lines = ioctl(fd, TIOCMGET, &modem) == 0 ? std::to_string(modem) : strerrorname_np(errno);
        ioctl(fd, TIOCGEXCL, &exclusive);
        close(fd);
        return {std::to_string(BitsPerSecond(cfgetospeed(&settings))), std::to_string(settings.c_cflag),
                std::to_string(settings.c_iflag), std::to_string(settings.c_oflag), std::to_string(settings.c_lflag),
                lines, std::to_string(exclusive)};
    }

    // The USB adapter's latency timer in sysfs; empty for other devices.
    static std::string LatencyTimerOf(const std::string& device)
    {
        std::string name = device.substr(device.rfind('/') + 1);
        if (name.rfind("ttyUSB", 0) != 0) return "";
        return "/sys/bus/usb-serial/devices/" + name + "/latency_timer";
    }

    // The driver's low-latency flag as TIOCGSERIAL reads it ("1", "0" or
    // the error's name) and the adapter's latency timer in ms ("-" where
    // there is none). The timer is read first: it needs no opening.
    Fields Latency(const std::string& device)
    {
        std::string timer = "-";
        if (std::string path = LatencyTimerOf(device); !path.empty()) {
            std::ifstream file(path);
            if (!std::getline(file, timer)) throw std::runtime_error("cannot read " + path);
        }
        int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + device);
        serial_struct serial{};
        std::string flag = ioctl(fd, TIOCGSERIAL, &serial) == 0 ? (serial.flags & ASYNC_LOW_LATENCY ? "1" : "0")
                                                                : strerrorname_np(errno);
        close(fd);
        return {flag, Trimmed(timer)};
    }

    // Sets or clears the driver's flag, as setserial does.
    Fields SetLowLatency(const std::string& device, bool on)
    {
        int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        serial_struct serial{};
        if (fd < 0 || ioctl(fd, TIOCGSERIAL, &serial) != 0) throw std::runtime_error("cannot read " + device);
        bool set = (serial.flags & ASYNC_LOW_LATENCY) != 0;
        serial.flags = on ? serial.flags | ASYNC_LOW_LATENCY : serial.flags & ~ASYNC_LOW_LATENCY;
        bool changed = set == on || ioctl(fd, TIOCSSERIAL, &serial) == 0;
        close(fd);
        if (!changed) throw std::runtime_error("cannot change the flag of " + device);
        return {};
    }

    // A holder (below) on the port; answers with the flag and the timer
    // while it held the port, its exit code, and the flag and the timer
    // afterwards.
    Fields Holder(const std::string& com, const std::string& device, const std::string& how)
    {
        int ready[2];
        int go[2];
        if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        if (pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        // Only the holder's ends pass to it.
        fcntl(ready[1], F_SETFD, 0);
        fcntl(go[0], F_SETFD, 0);
        Child holder({"/proc/self/exe", "holder", com, how, std::to_string(ready[1]), std::to_string(go[0])}, {});
        close(ready[1]);
        close(go[0]);
        pollfd watch{ready[0], POLLIN, 0};
        bool held = poll(&watch, 1, 30000) == 1 && (watch.revents & POLLIN);
        Fields whileHeld = held ? Latency(device) : Fields{"-", "-"};
        char byte = 1;
        if (held && how == "sigabrt") {
            holder.Kill(SIGABRT);
        } else if (held) {
            (void)!write(go[1], &byte, 1);  // it waits in its read
        }
        int code = holder.Wait(30000);
        close(ready[0]);
        close(go[1]);
        Fields after = Latency(device);
        return {whileHeld[0], whileHeld[1], std::to_string(code), after[0], after[1]};
    }

    // The USB adapter's device once it is there again; the kernel may give
    // it a new name while the old one is still open.
    std::string NewAdapter(int timeoutMs)
    {
        std::string found;
        WaitUntil(
            [&] {
                for (int n = 0; n < 8 && found.empty(); ++n) {
                    std::string device = "/dev/ttyUSB" + std::to_string(n);
                    if (Exists(device)) found = device;
                }
                return !found.empty();
            },
            timeoutMs);
        if (found.empty()) throw std::runtime_error("no USB adapter came back");
        return found;
    }

    Fields Unit(const std::string& what, const std::string& command)
    {
        if (!FUnit) throw std::runtime_error("no unit on the gadget's line");
        if (what == "silent") {
            FUnit->Silent(command);
        } else if (what == "normal") {
            FUnit->AllNormal();
        } else if (what == "clear") {
            FUnit->ClearLog();
        } else if (what == "log") {
            Fields commands;
            for (const std::string& received : FUnit->Commands()) commands.push_back(Printable(received));
            return {Joined(commands, ","), FUnit->WaitUntilAnswered(0) ? "answered" : "busy"};
        } else {
            throw std::runtime_error("unknown unit request " + what);
        }
        return {};
    }

    std::string X(const std::string& arguments) { return Shell("xdotool " + arguments + " 2>/dev/null"); }

    // The server takes the move before the click, so nothing is waited
    // for: a move with --sync to where the pointer is already waits ~20 s.
    void ClickInProgram(int left, int top)
    {
        X("mousemove " + std::to_string(FProgramX + left) + " " + std::to_string(FProgramY + top) + " click 1");
    }

    // The built program on the port, run by root or by the operator (a user
    // of the group dialout), through a port folder of its own, with 接続確認
    // clicked. Answers, with what another user gets meanwhile, once the
    // program holds the port, or once it shows its message box when the
    // check is to fail.
    Fields StartProgram(const std::string& device, const std::string& user, const std::string& outcome)
    {
        // The agent's own window has the same title and place.
        delete FForm;
        FForm = nullptr;
        FormMain = nullptr;
        Shell("rm -rf /tmp/program; mkdir -p /tmp/program/ports; mkdir -m 0700 /tmp/program/run");
        if (symlink(device.c_str(), "/tmp/program/ports/com3") != 0) throw std::runtime_error("cannot link the port");
        std::vector<std::string> argv = {KX7_CAL_PATH};
        std::vector<std::string> environment = {"QT_QPA_PLATFORM=xcb", "KX7_COM_DIR=/tmp/program/ports",
                                                "XDG_RUNTIME_DIR=/tmp/program/run"};
        if (user == "operator") {
            // A home of its own, kept between starts: the fonts' cache
            // there spares the next start a scan of every font.
            mkdir("/tmp/operator", 0700);
            if (chown("/tmp/operator", Operator, Operator) != 0 || chown("/tmp/program/run", Operator, Operator) != 0) {
                throw std::runtime_error("cannot give the operator its folders");
            }
            std::string id = std::to_string(Operator);
            argv.insert(argv.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id,
                                       "--groups=" + std::to_string(Dialout()), "--"});
            environment.push_back("HOME=/tmp/operator");
        }
        FProgram = std::make_unique<Child>(argv, environment);
        std::string window;
        WaitUntil(
            [&] {
                std::string ids = X("search --onlyvisible --pid " + std::to_string(FProgram->Pid()) + " --name '" +
                                    Utf8FromCp932("^KX7 設定/校正プログラム$") + "'");
                window = ids.substr(0, ids.find('\n'));
                return !window.empty() || !FProgram->Running();
            },
            90000);
        if (window.empty()) throw std::runtime_error("the program's window did not appear");
        std::istringstream geometry(X("getwindowgeometry --shell " + window));
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("X=", 0) == 0) FProgramX = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) FProgramY = std::stoi(line.substr(2));
        }
        ClickInProgram(380 + 37, 272 + 12);  // 接続確認
        if (outcome == "fail") {
            std::string box = "search --onlyvisible --pid " + std::to_string(FProgram->Pid()) + " --name '^KX7 Cal$'";
            if (!WaitUntil([&] { return !X(box).empty(); }, 60000)) throw std::runtime_error("no message box");
            return {OtherUserOpens(device)};
        }
        std::string other;
        WaitUntil([&] { return (other = OtherUserOpens(device)) != "ok"; }, 60000);
        return {other};
    }

    // Ends the program by 終了, SIGTERM, SIGABRT or SIGKILL; answers with
    // its exit code and what another user and a lock get afterwards.
    Fields EndProgram(const std::string& how, const std::string& device)
    {
        if (!FProgram) throw std::runtime_error("no program");
        const std::map<std::string, int> endings = {{"term", SIGTERM}, {"abort", SIGABRT}, {"kill", SIGKILL}};
        if (how == "quit") {
            ClickInProgram(380 + 37, 304 + 12);  // 終了
        } else if (endings.count(how)) {
            FProgram->Kill(endings.at(how));
        } else {
            throw std::runtime_error("no way to end by " + how);
        }
        int code = FProgram->Wait(30000);
        FProgram.reset();
        return {std::to_string(code), OtherUserOpens(device), Lockable(device)};
    }

    int FControl;
    TFormMain* FForm = nullptr;
    std::vector<std::string> FBoxes;
    std::unique_ptr<kx7sim::SimUnit> FUnit;
    std::unique_ptr<Child> FProgram;
    int FProgramX = 0;
    int FProgramY = 0;
};

// A program of the operator's that holds the port with the serial
// component, says so on `ready` and, once told on `go`, ends while it
// holds it, by `how`: "close" (Disconnect), "exit" (exit() with the port
// open), "exception" (one that nothing catches), "abort", "segv" (a write
// to a read-only page), "_exit" (no code of ours runs), or "sigabrt" (the
// agent sends it meanwhile). A fresh process, not a copy of the agent:
// exit() would run the agent's own ends.
int HoldAndEnd(int com, const std::string& how, int ready, int go)
{
    const std::map<std::string, std::function<void()>> ends = {
        {"exit", [] { exit(0); }},
        {"exception", [] { Uncaught([] { throw std::runtime_error("not caught"); }); }},
        {"abort", [] { abort(); }},
        {"segv",
         [] {
             void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             *static_cast<volatile char*>(page) = 1;
         }},
        {"_exit", [] { _exit(0); }},
    };
    if (!BecomeOperator(Dialout())) return 2;
    TCommPortDriver port(nullptr);
    port.SetPort(com);
    if (!port.Connect()) return 3;
    char byte = 1;
    if (write(ready, &byte, 1) != 1 || read(go, &byte, 1) != 1) return 4;
    if (how == "close") {
        port.Disconnect();
        return 0;
    }
    if (!ends.count(how)) return 5;
    ends.at(how)();
    return 6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "holder") {
        return HoldAndEnd(std::stoi(argv[2]), argv[3], std::stoi(argv[4]), std::stoi(argv[5]));
    }
    std::string control = ControlPort();
    if (control.empty()) {
        fprintf(stderr, "kx7-guest-agent: no control port\n");
        return 1;
    }
    // The devices under test; the USB ones come up a while after boot.
    std::string missing;
    for (const char* device : {"/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyACM0", Gadget}) {
        if (!WaitUntil([device] { return Exists(device); }, 60000)) missing += std::string(" ") + device;
    }
    XServer server;
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("KX7_COM_DIR", "/tmp/no-port-folder", 1);
    mkdir("/tmp/runtime", 0700);
    setenv("XDG_RUNTIME_DIR", "/tmp/runtime", 1);
    TApplication application(argc > 0 ? argv[0] : "kx7-guest-agent");
    Agent agent(control);
    if (!agent.Connected()) return 1;
    if (!missing.empty()) {
        agent.Say("error\tmissing:" + missing);
        return 1;
    }
    agent.StartUnit();
    agent.Say("ready\t" + Trimmed(Shell("uname -r")));
    agent.Serve();
    return 0;
}
