// Start-up of the built program: one copy at a time.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Codec.h"
#include "QtForms.h"
#include "Testing.h"

extern HANDLE hMutex;  // start-up's own, held until the process ends

namespace {

const std::string Tool = KX7_CAL_PATH;

std::vector<std::string> Offscreen(const TempFolder& runtime)
{
    return {"XDG_RUNTIME_DIR=" + runtime.Path(), "QT_QPA_PLATFORM=offscreen"};
}

std::string WindowSocket(const TempFolder& runtime)
{
    return runtime.Path() + "/KX7_Cal.window";
}

// Lets this process's window answer requests while waiting.
void Pump(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Message boxes shown in this process are recorded and answered OK.
void RecordBoxes(std::vector<RecordedBox>& boxes)
{
    SetMessageBoxPresenter([&boxes](const std::string& text, const std::string& caption, UINT type) {
        boxes.push_back({AnsiString(text), AnsiString(caption), type, "", ""});
        return IDOK;
    });
}

// Runs start-up in this process as a further copy, its boxes recorded. A
// copy that passes the guard by mistake is made to quit after a while.
int RunAsFurtherCopy(const std::string& runtime, std::vector<RecordedBox>& boxes)
{
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    RecordBoxes(boxes);
    QTimer quit;
    quit.setSingleShot(true);
    QObject::connect(&quit, &QTimer::timeout, [] { QTest::mouseClick(WidgetOf(FormMain->QuitBtn), Qt::LeftButton); });
    quit.start(2000);
    int code = WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    SetMessageBoxPresenter(nullptr);
    if (FormMain) {
        delete FormMain;
        FormMain = nullptr;
        CloseHandle(hMutex);
        hMutex = nullptr;
    }
    return code;
}

TEST(Startup, SecondCopyIsRefusedWithAMessage)
{
    TempFolder runtime;
    Child first({Tool}, Offscreen(runtime));
    ASSERT_TRUE(WaitForListener(WindowSocket(runtime), 30000));

    std::vector<RecordedBox> boxes;
    EXPECT_EQ(RunAsFurtherCopy(runtime.Path(), boxes), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, AnsiString("KX7_Calはすでに起動しています"));
    EXPECT_EQ(boxes[0].Caption, AnsiString("KX7_Cal"));
    EXPECT_EQ(boxes[0].Type, 0x10u);
    EXPECT_EQ(FormMain, nullptr);  // no window of its own
    EXPECT_TRUE(first.Running());
}

std::vector<std::string> toolkitWarnings;

// Runs start-up in this process, with the check button's handler replaced
// once the message loop runs: the tool's own handlers catch what they
// raise, so only a stand-in shows how start-up treats one that does not.
int RunWithFailingCheckButton(const std::function<void()>& fault, std::vector<RecordedBox>& boxes)
{
    // The toolkit does not support exceptions through its event loop and
    // warns when one passes.
    toolkitWarnings.clear();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        toolkitWarnings.push_back(message.toStdString());
    });
    TempFolder runtime;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    RecordBoxes(boxes);
    QTimer::singleShot(0, [fault] {
        FormMain->CheckBtn->OnClick = [fault](TObject*) { fault(); };
        QTest::mouseClick(WidgetOf(FormMain->CheckBtn), Qt::LeftButton);
    });
    struct Cleanup {
        ~Cleanup()
        {
            qInstallMessageHandler(nullptr);
            SetMessageBoxPresenter(nullptr);
            delete FormMain;
            FormMain = nullptr;
            CloseHandle(hMutex);
            hMutex = nullptr;
        }
    } cleanup;
    return WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL);
}

TEST(Startup, ExceptionLeavingTheMessageLoopIsShownAndEndsWithZero)
{
    std::vector<RecordedBox> boxes;
    EXPECT_EQ(RunWithFailingCheckButton([] { throw EConvertError("'12x' is not a valid integer value"); }, boxes), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, AnsiString("'12x' is not a valid integer value"));
    EXPECT_EQ(boxes[0].Caption, AnsiString("KX7_Cal"));
    EXPECT_EQ(boxes[0].Type, 0x10u);
    EXPECT_EQ(toolkitWarnings, std::vector<std::string>{});

    boxes.clear();
    EXPECT_THROW(RunWithFailingCheckButton([] { throw std::runtime_error("not the library's"); }, boxes),
                 std::runtime_error);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(toolkitWarnings, std::vector<std::string>{});
}

TEST(Startup, MutexWithoutAWindowEndsSilently)
{
    TempFolder runtime;
    Child holder({"sh", "-c", "exec 9>\"$0\" && flock 9 && exec sleep 30", runtime.Path() + "/KX7_Cal.mutex"}, {});
    ASSERT_TRUE(WaitUntilLocked(runtime.Path() + "/KX7_Cal.mutex", 20000));
    // A message box would wait for its OK here; offscreen nobody presses it.
    Child second({Tool}, Offscreen(runtime));
    EXPECT_EQ(second.Wait(30000), 1);
}

TEST(Startup, StartsAgainAfterTheRunningCopyWasKilled)
{
    TempFolder runtime;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Child copy({Tool, "--ignored", "arguments"}, Offscreen(runtime));
        ASSERT_TRUE(WaitForListener(WindowSocket(runtime), 30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(copy.Running());
        copy.Kill(SIGKILL);
        EXPECT_EQ(copy.Wait(20000), 128 + SIGKILL);
    }
}

TEST(Startup, OneOfSeveralCopiesStartedAtOnceRuns)
{
    TempFolder runtime;
    ExpectOneOfCopiesStartedAtOncePasses(Tool, 8, runtime.Path());
}

TEST(Startup, RefusalBringsTheRunningCopyToTheFront)
{
    XServer x;
    TempFolder runtime;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    // This process is the running copy.
    HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "KX7_Cal");
    ASSERT_EQ(mutex, nullptr);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    mutex = CreateMutexA(&security, TRUE, "KX7_Cal");
    ASSERT_NE(mutex, nullptr);
    Application->SetTitle("KX7_Cal");
    Application->CreateForm(FormMain);
    QWidget* window = WidgetOf(FormMain);
    window->show();
    window->setWindowState(Qt::WindowMinimized);
    Pump(100);

    Child second({Tool}, {"XDG_RUNTIME_DIR=" + runtime.Path(), "DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb",
                          "XDG_ACTIVATION_TOKEN=token-42", "DESKTOP_STARTUP_ID=startup-7"});
    std::vector<std::string> box;
    for (int i = 0; i < 200 && box.empty(); ++i) {
        Pump(50);
        box = x.VisibleWindows("^KX7_Cal$");
    }
    ASSERT_EQ(box.size(), 1u) << "no refusal box";
    Pump(300);
    EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);  // not before the box is closed
    Shell("DISPLAY=" + x.Display() + " xdotool windowfocus --sync " + box[0] + " key Return");
    int code = -1;
    for (int i = 0; i < 200 && code < 0; ++i) {
        Pump(50);
        code = second.Wait(0);
    }
    EXPECT_EQ(code, 1);
    for (int i = 0; i < 200 && (window->windowState() & Qt::WindowMinimized); ++i) Pump(50);
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window->isVisible());
    EXPECT_STREQ(getenv("XDG_ACTIVATION_TOKEN"), "token-42");
    EXPECT_STREQ(getenv("DESKTOP_STARTUP_ID"), "startup-7");
    delete FormMain;
    FormMain = nullptr;
    CloseHandle(mutex);
}

std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Waits until the program has its handler for the signal, which it sets
// once its message loop runs; false when it ended or after timeoutMs.
bool WaitUntilItCatches(Child& program, int signal, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (program.Running() && std::chrono::steady_clock::now() < end) {
        std::ifstream status("/proc/" + std::to_string(program.Pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs the tool with that limit of open files and nothing open but the
// standard descriptors, as a shell does after `ulimit -n`; its error output
// goes to the file.
std::unique_ptr<Child> StartWithLimit(const rlimit& limit, const std::vector<std::string>& environment,
                                      const std::string& errors)
{
    std::vector<std::string> settings = EnvironmentWith(environment);
    std::vector<std::string> words{Tool};
    std::vector<char*> envp = NullTerminated(settings);
    std::vector<char*> args = NullTerminated(words);
    return std::make_unique<Child>([&] {
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 2) != 2 || close_range(3, ~0u, 0) != 0) return 126;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 126;
        execve(args[0], args.data(), envp.data());
        return 127;
    });
}

// Below what the tool needs (well above these), the limit of open files is
// named in one line, as the cause, with the exit code of a failed start,
// never an abort or a hang; a soft limit is raised when the hard one
// allows. A limit of 3 leaves the loader no descriptor to load the program
// with: it fails before any code of the tool runs.
TEST(Startup, TooLowALimitOfOpenFilesIsNamedInOneLine)
{
    XServer x;
    struct Case {
        rlim_t Soft, Hard;
        bool Starts;
    };
    rlimit earlier{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &earlier), 0);
    std::vector<Case> cases;
    for (rlim_t limit = 4; limit <= 12; ++limit) cases.push_back({limit, limit, false});
    cases.push_back({6, earlier.rlim_max, true});
    cases.push_back({1024, 1024, true});
    for (const Case& c : cases) {
        SCOPED_TRACE("ulimit -Sn " + std::to_string(c.Soft) + " -Hn " + std::to_string(c.Hard));
        TempFolder runtime;
        std::string errors = runtime.Path() + "/stderr";
        auto tool = StartWithLimit(rlimit{c.Soft, c.Hard},
                                   {"XDG_RUNTIME_DIR=" + runtime.Path(), "DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb"},
                                   errors);
        if (!c.Starts) {
            EXPECT_EQ(tool->Wait(30000), 2) << FileText(errors);
            std::string said = FileText(errors);
            EXPECT_EQ(said.find('\n'), said.size() - 1) << said;  // one line
            EXPECT_EQ(said.rfind("kx7-cal: ", 0), 0u) << said;
            EXPECT_NE(said.find("ulimit -n " + std::to_string(c.Soft)), std::string::npos) << said;
            continue;
        }
        ASSERT_TRUE(WaitUntilItCatches(*tool, SIGTERM, 30000)) << FileText(errors);
        EXPECT_TRUE(WaitForListener(WindowSocket(runtime), 30000));
        rlimit now{};
        ASSERT_EQ(prlimit(tool->Pid(), RLIMIT_NOFILE, nullptr, &now), 0);
        EXPECT_GE(now.rlim_cur, 64u);  // room for the descriptors that it needs
        EXPECT_EQ(now.rlim_max, c.Hard);
        tool->Kill(SIGTERM);
        EXPECT_EQ(tool->Wait(20000), 0) << FileText(errors);
    }
}

// CPU time that the process and all its threads took so far, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) fields >> field;  // state to cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The lowest descriptor that the process has not open: as its limit, it
// leaves the process none.
rlim_t LowestFreeDescriptor(pid_t pid)
{
    std::set<rlim_t> open;
    DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!fds) return 0;
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] != '.') open.insert(std::stoul(entry->d_name));
    }
    closedir(fds);
    rlim_t lowest = 0;
    while (open.count(lowest)) ++lowest;
    return lowest;
}

int ConnectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A running copy with no descriptor left cannot take a second copy's
// connection; it must not be woken by it on every pass of its loop.
TEST(Startup, RunningCopyWithNoDescriptorLeftDoesNotSpinOnAConnection)
{
    TempFolder runtime;
    Child first({Tool}, Offscreen(runtime));
    ASSERT_TRUE(WaitForListener(WindowSocket(runtime), 30000));
    ASSERT_TRUE(WaitUntilItCatches(first, SIGTERM, 30000));
    // Done with the probe's connection, whose descriptor would be free again.
    ASSERT_TRUE(Within(20000, [&] { return ConnectionsAt(WindowSocket(runtime)) == 0; }));
    rlimit earlier{};
    ASSERT_EQ(prlimit(first.Pid(), RLIMIT_NOFILE, nullptr, &earlier), 0);
    rlimit none{LowestFreeDescriptor(first.Pid()), earlier.rlim_max};
    ASSERT_EQ(prlimit(first.Pid(), RLIMIT_NOFILE, &none, nullptr), 0);

    int connection = ConnectTo(WindowSocket(runtime));
    ASSERT_GE(connection, 0);
    double cpuBefore = CpuSeconds(first.Pid());
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double cpu = CpuSeconds(first.Pid()) - cpuBefore;
    double share = cpu / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Woken on every pass, the copy takes a whole core (about 100 %); idle,
    // well under 1 %. The bound leaves a busy machine ten times that goal,
    // and a spinning copy that gets only a tenth of a core still fails it.
    EXPECT_LT(share, 0.10) << cpu << " s of CPU";
    close(connection);

    // Still the running copy: a later start is refused, with and without
    // descriptors to spare, and it quits as asked.
    for (const rlimit& limit : {none, earlier}) {
        ASSERT_EQ(prlimit(first.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
        std::vector<RecordedBox> boxes;
        EXPECT_EQ(RunAsFurtherCopy(runtime.Path(), boxes), 1);
        EXPECT_EQ(boxes.size(), 1u);
    }
    first.Kill(SIGTERM);
    EXPECT_EQ(first.Wait(20000), 0);
}

// Nobody of that uid exists on the test machines: what is chowned to it is
// another user's.
constexpr uid_t Nobody = 65534;

std::string FallbackFolder(const TempFolder& temp)
{
    return temp.Path() + "/kx7-cal-" + std::to_string(getuid());
}

// A folder with that mode and owner.
std::string Folder(const std::string& path, mode_t mode, uid_t owner)
{
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), mode);
    chown(path.c_str(), owner, owner);
    return path;
}

// A runtime folder that another user could enter or change, or none: made
// in the test's own folder, which it returns.
struct UntrustedRuntime {
    const char* Name;
    std::function<std::string(const std::string& work)> Make;
    bool WindowInFallback;  // else only the lock goes there
};

const UntrustedRuntime UntrustedRuntimes[] = {
    {"open to everyone", [](const std::string& work) { return Folder(work + "/run", 0777, getuid()); }, true},
    {"another user's", [](const std::string& work) { return Folder(work + "/run", 0700, Nobody); }, true},
    {"a file",
     [](const std::string& work) {
         std::string path = work + "/run";
         std::ofstream(path).put('x');
         return path;
     },
     true},
    // The toolkit makes a missing folder itself, but not a missing parent.
    {"missing", [](const std::string& work) { return work + "/gone/run"; }, true},
    {"a link to a private folder",
     [](const std::string& work) {
         std::string path = work + "/run";
         mkdir((work + "/target").c_str(), 0700);
         (void)!symlink((work + "/target").c_str(), path.c_str());
         return path;
     },
     true},
    {"holding another user's lock",
     [](const std::string& work) {
         std::string path = Folder(work + "/run", 0700, getuid());
         std::string lock = path + "/KX7_Cal.mutex";
         close(open(lock.c_str(), O_CREAT | O_WRONLY, 0600));
         chown(lock.c_str(), Nobody, Nobody);
         return path;
     },
     false},
};

// The first copy keeps its lock, and its window where it has to, in the
// fallback folder; a second copy given the same folders finds both there.
TEST(Startup, UntrustedRuntimeFolderGivesWayToThePrivateFallback)
{
    for (const UntrustedRuntime& c : UntrustedRuntimes) {
        SCOPED_TRACE(c.Name);
        TempFolder work, temp;
        std::string runtime = c.Make(work.Path());
        Child first({Tool}, {"XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + temp.Path(), "QT_QPA_PLATFORM=offscreen"});
        std::string windowFolder = c.WindowInFallback ? FallbackFolder(temp) : runtime;
        EXPECT_TRUE(WaitForListener(windowFolder + "/KX7_Cal.window", 30000));
        EXPECT_TRUE(WaitForPath(FallbackFolder(temp) + "/KX7_Cal.mutex", 10000));
        EXPECT_TRUE(first.Running());

        std::vector<RecordedBox> boxes;
        setenv("TMPDIR", temp.Path().c_str(), 1);
        EXPECT_EQ(RunAsFurtherCopy(runtime, boxes), 1);
        unsetenv("TMPDIR");
        EXPECT_EQ(boxes.size(), 1u);
    }
}

// With nowhere private to keep the lock (the fallback folder belongs to
// another user) the tool still runs, and says that the guard is off.
TEST(Startup, NoPrivateFolderRunsWithoutTheGuardAndSaysSo)
{
    TempFolder work, temp;
    Folder(FallbackFolder(temp), 0700, Nobody);
    std::string errors = work.Path() + "/stderr";
    Child copy({"sh", "-c", "exec \"$0\" 2>\"$1\"", Tool, errors},
               {"XDG_RUNTIME_DIR=" + work.Path() + "/gone/run", "TMPDIR=" + temp.Path(), "QT_QPA_PLATFORM=offscreen"});
    std::string said;
    for (int i = 0; i < 300 && said.find("second copy") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream file(errors);
        said.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(said.find("kx7-cal: "), std::string::npos) << said;
    EXPECT_NE(said.find("a second copy will not be refused"), std::string::npos) << said;
    EXPECT_TRUE(copy.Running());
    EXPECT_EQ(Shell("ls -A '" + FallbackFolder(temp) + "'"), "");
}

// Listens at the path as another user would (the credentials that a peer
// sees are taken at listen), and writes what it receives into `received`.
pid_t ListenAsAnotherUser(const std::string& path, int received)
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    if (setgid(Nobody) != 0 || setuid(Nobody) != 0 || listen(listener, 8) != 0) _exit(3);
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 60000) != 1) _exit(4);
    int peer = accept(listener, nullptr, nullptr);
    char buffer[512];
    for (pollfd readable{peer, POLLIN, 0}; poll(&readable, 1, 1000) == 1;) {
        ssize_t got = read(peer, buffer, sizeof buffer);
        if (got <= 0) break;
        (void)!write(received, buffer, static_cast<size_t>(got));
    }
    _exit(0);
}

TEST(Startup, SecondCopySendsNothingToAWindowOfAnotherUser)
{
    TempFolder runtime;
    Child holder({"sh", "-c", "exec 9>\"$0\" && flock 9 && exec sleep 30", runtime.Path() + "/KX7_Cal.mutex"}, {});
    ASSERT_TRUE(WaitUntilLocked(runtime.Path() + "/KX7_Cal.mutex", 20000));
    int received[2];
    ASSERT_EQ(pipe(received), 0);
    pid_t listener = ListenAsAnotherUser(WindowSocket(runtime), received[1]);
    close(received[1]);
    ASSERT_TRUE(WaitUntilListening(WindowSocket(runtime), 20000));

    std::vector<RecordedBox> boxes;
    EXPECT_EQ(RunAsFurtherCopy(runtime.Path(), boxes), 1);
    EXPECT_TRUE(boxes.empty());  // not our running copy's window
    std::string sent;
    char buffer[512];
    for (ssize_t got; (got = read(received[0], buffer, sizeof buffer)) > 0;) sent.append(buffer, static_cast<size_t>(got));
    close(received[0]);
    EXPECT_EQ(sent, "");
    int status = 0;
    waitpid(listener, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stopped running copy never takes a connection; once its queue is full
// a further start must still refuse, in a bounded time.
TEST(Startup, StoppedRunningCopyStillRefusesLaterStarts)
{
    TempFolder runtime;
    Child first({Tool}, Offscreen(runtime));
    ASSERT_TRUE(WaitForListener(WindowSocket(runtime), 30000));
    first.Kill(SIGSTOP);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, WindowSocket(runtime).c_str(), sizeof address.sun_path - 1);
    std::vector<int> queued;  // the starts waiting in their boxes
    bool full = false;
    while (!full && queued.size() < 100) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        full = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EAGAIN;
        queued.push_back(fd);
    }
    ASSERT_TRUE(full);

    std::vector<RecordedBox> boxes;
    RecordBoxes(boxes);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    std::future<int> later = std::async(std::launch::async, [] { return WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL); });
    bool ended = later.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) first.Kill(SIGKILL);  // lets a start that hangs in connect go
    EXPECT_TRUE(ended);
    EXPECT_EQ(later.get(), 1);
    SetMessageBoxPresenter(nullptr);
    EXPECT_EQ(boxes.size(), 1u);
    for (int fd : queued) close(fd);
}

}  // namespace
