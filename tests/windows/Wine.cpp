/*
 * Runs programs of the Windows build under Wine for tests. A single process-wide prefix is created
 * on first use, given a registry import of font settings and kept alive by a persistent wineserver
 * until the static is destroyed. Run and Start build a program's environment from the prefix's
 * Environment plus the caller's settings: Run goes through a shell and recovers the exit code from
 * a marker it appends, while Start hands the command to Child. Probe forks a wine child with pipes
 * on its standard input and output and trades one line per command, and RunConnectionCheck drives
 * it through the window's connection check.
 */
#include "Wine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "Codec.h"
#include "Environment.h"
#include "KX7_Cal_Main.h"
#include "Testing.h"

namespace {

// Wraps text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s' and any string passes as one word.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Each word is quoted and the words are joined by single spaces; an empty vector gives "".
std::string Joined(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + Quoted(word);
    return line;
}

// The window asks for the Windows Japanese fonts; Debian's IPA fonts have
// their metrics. Wine reads a registry file in UTF-16 with its mark.
void WriteFontSubstitutes(const std::string& path)
{
    const char16_t* text =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n"
        u"\"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF\"=\"IPAPGothic\"\r\n"
        u"\"\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF\"=\"IPAGothic\"\r\n"
        u"\"MS PGothic\"=\"IPAPGothic\"\r\n"
        u"\"MS Gothic\"=\"IPAGothic\"\r\n\r\n"
        // A message box's font has no Japanese glyphs when the code page
        // is not 932; linked to a Japanese font, it shows them.
        u"[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n"
        u"\"Tahoma\"=hex(7):69,00,70,00,61,00,67,00,70,00,2e,00,74,00,74,00,66,00,2c,00,49,00,50,00,41,00,50,00,"
        u"47,00,6f,00,74,00,68,00,69,00,63,00,00,00,00,00\r\n\r\n";
    std::ofstream file(path, std::ios::binary);
    // FF FE is the UTF-16 little-endian byte-order mark; the loop stops at the terminating zero
    // unit, which is not written.
    file.write("\xFF\xFE", 2);
    for (const char16_t* c = text; *c; ++c) {
        // Writing the low byte first keeps the file little-endian whatever the host's byte order.
        char pair[2] = {static_cast<char>(*c & 0xFF), static_cast<char>(*c >> 8)};
        file.write(pair, 2);
    }
}

}  // namespace

WinePrefix& WinePrefix::Shared()
{
    static WinePrefix prefix;
    return prefix;
}

WinePrefix::WinePrefix()
{
    // A non-empty KX7_WINEPREFIX is used as given, and FOwned stays false so the destructor leaves
    // the folder in place; otherwise mkdtemp fills in the XXXXXX in place.
    FPath = EnvironmentVariable("KX7_WINEPREFIX");
    if (FPath.empty()) {
        char folder[] = "/tmp/kx7-wine-XXXXXX";
        if (!mkdtemp(folder)) throw std::runtime_error("no folder for the Wine prefix");
        FPath = folder;
        FOwned = true;
    }
    struct stat info{};
    // An existing system.reg is taken to mean the prefix was already initialised, so a reused
    // prefix is not built again.
    if (stat((FPath + "/system.reg").c_str(), &info) != 0) Create();
    // A server kept running for the prefix lets each program start at once;
    // its output must not hold a caller's pipe open.
    Shell("WINEPREFIX=" + Quoted(FPath) + " wineserver -p >/dev/null 2>&1 </dev/null");
}

WinePrefix::~WinePrefix()
{
    // Stops the server started in the constructor; only a folder made by mkdtemp is deleted.
    Shell("WINEPREFIX=" + Quoted(FPath) + " wineserver -k >/dev/null 2>&1 </dev/null");
    if (FOwned) Shell("rm -rf " + Quoted(FPath));
}

// No Mono and no Gecko: nothing of the tool needs them, and they would be
// fetched from the network.
void WinePrefix::Create()
{
    std::string environment = "WINEPREFIX=" + Quoted(FPath) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    // wineserver -w waits for the server to exit, so the prefix's files are complete before
    // regedit runs. The ; runs the wait even when wineboot fails.
    Shell(environment + "wineboot --init >/dev/null 2>&1 </dev/null; " + environment +
          "wineserver -w >/dev/null 2>&1 </dev/null");
    std::string fonts = FPath + "/kx7-fonts.reg";
    WriteFontSubstitutes(fonts);
    // regedit /S imports without prompting; the second wait lets the registry changes reach the
    // prefix's files before Create returns.
    Shell(environment + "wine regedit /S " + Quoted(fonts) + " >/dev/null 2>&1 </dev/null; " + environment +
          "wineserver -w >/dev/null 2>&1 </dev/null");
}

std::vector<std::string> WinePrefix::Environment(const std::string& display) const
{
    // These entries are not shell-quoted here: Run quotes them, while Start and Probe pass them
    // directly as environment strings.
    return {"WINEPREFIX=" + FPath, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY=" + display,
            "WAYLAND_DISPLAY="};
}

std::string WinePrefix::Run(const std::vector<std::string>& argv, int* exitCode, const std::string& display,
                            const std::vector<std::string>& settings) const
{
    std::string environment;
    for (const std::string& setting : Environment(display)) environment += Quoted(setting) + " ";
    for (const std::string& setting : settings) environment += Quoted(setting) + " ";
    // Standard error is discarded. After wine exits, echo prints ~ and wine's status, and rfind
    // takes the last ~, so a ~ in the program's own output is kept. For example, "ok\n~3\n" gives
    // exit code 3 and returns "ok\n"; with no marker the code is -1 and the whole text is
    // returned.
    std::string said = Shell("env " + environment + "wine " + Joined(argv) + " 2>/dev/null </dev/null; echo \"~$?\"");
    size_t mark = said.rfind('~');
    if (exitCode) *exitCode = mark == std::string::npos ? -1 : atoi(said.c_str() + mark + 1);
    return mark == std::string::npos ? said : said.substr(0, mark);
}

std::unique_ptr<Child> WinePrefix::Start(const std::vector<std::string>& argv, const std::string& display,
                                         const std::vector<std::string>& settings) const
{
    std::vector<std::string> command{"wine"};
    command.insert(command.end(), argv.begin(), argv.end());
    std::vector<std::string> environment = Environment(display);
    environment.insert(environment.end(), settings.begin(), settings.end());
    return std::make_unique<Child>(command, environment);
}

std::vector<std::string> CodePage932()
{
    // The lambda runs once per process, on the first call, and creates the shared prefix if it
    // does not exist yet. localedef's failure is silenced. LOCPATH points the C library at the
    // compiled locale, and LC_ALL is cleared so LANG decides.
    static const std::string folder = [] {
        std::string path = WinePrefix::Shared().Path() + "/kx7-locale";
        Shell("mkdir -p " + Quoted(path) + " && localedef -i ja_JP -f UTF-8 " + Quoted(path + "/ja_JP.UTF-8") +
              " >/dev/null 2>&1");
        return path;
    }();
    return {"LOCPATH=" + folder, "LC_ALL=", "LANG=ja_JP.UTF-8"};
}

std::vector<std::string> CodePage1252()
{
    return {"LC_ALL=", "LANG=C.UTF-8"};
}

std::string WindowsProgram(const std::string& name)
{
    return std::string(KX7_WINDOWS_BIN) + "/" + name;
}

// Indices are 1-based positions in FormMainDescription().Controls. A control with a parent is
// named "parent/control", so a control at position 5 whose parent is at position 2 gives "2/5". An
// unknown name, or an unknown parent, gives "0" in its place.
std::string ProbeName(const std::string& control)
{
    const std::vector<TControlDesc>& controls = FormMainDescription().Controls;
    auto indexOf = [&](const std::string& name) {
        for (size_t i = 0; i < controls.size(); ++i) {
            if (controls[i].Name == name) return std::to_string(i + 1);
        }
        return std::string("0");
    };
    for (const TControlDesc& desc : controls) {
        if (desc.Name != control) continue;
        return desc.Parent.empty() ? indexOf(control) : indexOf(desc.Parent) + "/" + indexOf(control);
    }
    return "0";
}

Probe::Probe(const WinePrefix& prefix, const std::string& program, const std::string& display,
             const std::vector<std::string>& extra)
{
    int in[2];
    int out[2];
    // O_CLOEXEC closes the unused pipe ends in the child at exec; dup2 clears the flag on
    // descriptors 0 to 2, so those survive.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> environment = prefix.Environment(display);
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<std::string> settings = EnvironmentWith(environment);
    std::vector<std::string> words{"wine", program};
    std::vector<char*> envp = NullTerminated(settings);
    std::vector<char*> args = NullTerminated(words);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // envp and args are built before fork, so the child only calls dup2, exec and _exit;
    // _exit(127) skips the parent's exit handlers.
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(null, 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent closes the child's ends so that reading FOut gives end-of-file once the child
    // exits.
    close(null);
    close(in[0]);
    close(out[1]);
    FIn = in[1];
    FOut = out[0];
}

Probe::~Probe()
{
    // Closing FIn after quit gives the child end-of-file. Up to 200 checks 10 ms apart, about 2 s,
    // let it exit; then SIGKILL and a blocking waitpid reap it.
    Ask("quit", 2000);
    close(FIn);
    close(FOut);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(FPid, &status, WNOHANG) == 0; ++i) usleep(10000);
    kill(FPid, SIGKILL);
    waitpid(FPid, &status, 0);
}

std::string Probe::Ask(const std::string& command, int timeoutMs)
{
    std::string line = command + "\n";
    // A short or failed write counts as no answer.
    if (write(FIn, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // FPending keeps bytes read past the last answer, so a line that arrived early is returned
        // by the next Ask without reading.
        if (size_t newline = FPending.find('\n'); newline != std::string::npos) {
            // A Windows program's text output ends its lines with CR LF.
            std::string answer = FPending.substr(0, newline);
            FPending.erase(0, newline + 1);
            if (!answer.empty() && answer.back() == '\r') answer.pop_back();
            return answer;
        }
        // The remaining time is recomputed on each pass, so several partial reads together stay
        // within timeoutMs; end-of-file or an error also returns "".
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd readable{FOut, POLLIN, 0};
        if (left <= 0 || poll(&readable, 1, left) <= 0) return "";
        char buffer[512];
        ssize_t got = read(FOut, buffer, sizeof buffer);
        if (got <= 0) return "";
        FPending.append(buffer, static_cast<size_t>(got));
    }
}

std::string RunConnectionCheck(Probe& window, const kx7sim::SimUnit& unit)
{
    const std::string connected = Utf8FromCp932("KX7 ユニット接続確認できました : V102");
    const std::string status = "text " + ProbeName("EditStatus");
    std::string now;
    // Each attempt waits for the unit's pending reply and the button, resets the status to "-" so
    // a change can be seen, clicks, and waits for a new status. The loop stops at the connected
    // text or after Attempts tries, returning the last status.
    for (int attempt = 0; attempt < Attempts && now != connected; ++attempt) {
        unit.WaitUntilAnswered(10000);  // a late reply still on its way
        Within(20000, [&] { return window.Ask("enabled " + ProbeName("CheckBtn")) == "1"; });
        // The check writes the status line only as it ends.
        window.Ask("settext " + ProbeName("EditStatus") + " -");
        window.Ask("click " + ProbeName("CheckBtn"));
        Within(20000, [&] { return (now = window.Ask(status)) != "-"; });
        // After a connection error, any box the probe reports is acknowledged with ok before the
        // next attempt.
        if (now == Utf8FromCp932("KX7 ユニット 接続エラー") && window.Ask("box 10000") != "none") window.Ask("ok");
    }
    return now;
}
