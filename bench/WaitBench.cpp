// What waiting for the unit costs: processor time while the window waits,
// how soon a complete reply is taken, and how exactly a time limit is kept.
// Prints one table; run it from the build folder:  bench/wait_bench
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KX7_Cal_Main.h"
#include "SimUnit.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// User plus system time of the calling thread only, in ms, so time the tool spends on other
// threads is not counted.
double ThreadCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
           usage.ru_stime.tv_usec / 1e3;
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

void Row(const char* figure, const std::string& value, const std::string& reference, const char* target, bool met)
{
    printf("| %-44s | %-14s | %-14s | %-26s | %-3s |\n", figure, value.c_str(), reference.c_str(), target,
           met ? "yes" : "no");
}

std::string Fixed(double value, const char* unit)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f %s", value, unit);
    return text;
}

// One "?" exchange written directly on termios and poll: the floor of this
// machine's pseudo-terminals.
double ReferenceExchangeMs(const std::string& device)
{
    // Opened and made raw on the first call only, then kept open; later calls ignore their device
    // argument.
    static int fd = -1;
    if (fd < 0) {
        fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        tcgetattr(fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    // Drops bytes left from an earlier exchange so the 3 bytes read belong to this reply.
    tcflush(fd, TCIOFLUSH);
    auto start = Clock::now();
    (void)!write(fd, "?\r", 2);
    char reply[3];
    size_t got = 0;
    // No overall limit: poll's 1000 ms bounds only each wait, and the loop goes on until 3 bytes
    // have arrived.
    while (got < 3) {
        pollfd watch{fd, POLLIN, 0};
        poll(&watch, 1, 1000);
        ssize_t n = read(fd, reply + got, 3 - got);
        if (n > 0) got += static_cast<size_t>(n);
    }
    return Ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char folder[] = "/tmp/kx7-bench-XXXXXX";
    // mkdtemp fills in folder in place, so folder names the made directory from here on.
    setenv("KX7_COM_DIR", mkdtemp(folder), 1);
    TApplication application(argc, argv);
    // A simulated unit on port 3 of that folder, which the connection check below has to find.
    kx7sim::SimUnit unit(folder, 3);
    Application->CreateForm(FormMain);
    TFormMain* form = FormMain;
    form->CheckBtnClick(nullptr);
    // The exchanges below need the port the check leaves open; without one the run stops with exit
    // status 0.
    if (form->CommPort == nullptr || !form->CommPort->Connected()) {
        fprintf(stderr, "wait_bench: the connection check failed\n");
        return 0;
    }

    printf("| %-44s | %-14s | %-14s | %-26s | %-3s |\n", "figure", "measured", "reference", "target", "met");
    printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(16, '-').c_str(),
           std::string(16, '-').c_str(), std::string(28, '-').c_str(), std::string(5, '-').c_str());

    // A silent 6000 ms wait, and one with a byte of the reply queued.
    for (bool partly : {false, true}) {
        if (partly) {
            // The unit sends just "O" at once, one of the three reply bytes, so the wait never
            // completes.
            unit.Answer("CZ", {{0, "O"}});
        } else {
            unit.Silent("CZ");
        }
        double cpu = ThreadCpuMs();
        auto start = Clock::now();
        form->Enable_Buttons_etc();
        form->Cal_Zero_BtnClick(nullptr);
        // Percent of one core: 12 ms of processor time over a 6000 ms wait gives 0.2.
        double share = (ThreadCpuMs() - cpu) / Ms(Clock::now() - start) * 100.0;
        Row(partly ? "CPU, 6000 ms wait, 1 of 3 bytes queued" : "CPU, silent 6000 ms wait", Fixed(share, "% core"),
            "-", "< 1% of a core", share < 1.0);
        // The connection check runs again so the next measurement starts on a connected port.
        form->CheckBtnClick(nullptr);
    }

    // Reply latency: the exchange against the same exchange on bare termios.
    std::vector<double> ours;
    std::vector<double> reference;
    for (int i = 0; i < 1000; ++i) {
        char command[12] = "?";
        char expected[3] = "OK";
        auto start = Clock::now();
        form->CommPort_Command(command, expected, 50);
        ours.push_back(Ms(Clock::now() - start));
    }
    // Closed so that only the termios side talks to the unit during the reference loop.
    form->CommPort_Close();
    for (int i = 0; i < 1000; ++i) reference.push_back(ReferenceExchangeMs(unit.SlavePath()));
    // Index 499 of the 1000 sorted samples, the lower of the two middle ones.
    double median = Percentile(ours, 0.5);
    double referenceMedian = Percentile(reference, 0.5);
    Row("exchange \"?\", median", Fixed(median, "ms"), Fixed(referenceMedian, "ms"), "within 0.3 ms of reference",
        median - referenceMedian <= 0.3);
    Row("exchange \"?\", 99th percentile", Fixed(Percentile(ours, 0.99), "ms"),
        Fixed(Percentile(reference, 0.99), "ms"), "< 2 ms", Percentile(ours, 0.99) < 2.0);

    // Time limits against a silent unit: how long after the limit it gives up.
    form->CheckBtnClick(nullptr);
    // From here no "?" gets a reply, so each call runs to its limit.
    unit.Silent("?");
    for (int limit : {50, 2000, 6000}) {
        std::vector<double> late;
        // 40 rounds at 50 ms but 3 at the longer limits, so the 6000 ms case takes about 18 s.
        int rounds = limit == 50 ? 40 : 3;
        for (int i = 0; i < rounds; ++i) {
            char command[12] = "?";
            char expected[3] = "OK";
            auto start = Clock::now();
            form->CommPort_Command(command, expected, limit);
            // Time past the limit; a negative value means the call gave up early.
            late.push_back(Ms(Clock::now() - start) - limit);
        }
        double least = *std::min_element(late.begin(), late.end());
        double middle = Percentile(late, 0.5);
        std::string figure = "limit " + std::to_string(limit) + " ms: given up after limit +";
        Row(figure.c_str(), Fixed(middle, "ms"), "min " + Fixed(least, "ms"), "0 < median <= 2 ms",
            least > 0 && middle <= 2.0);
    }
    // The reply now comes 48 ms after the command, 2 ms before the 50 ms limit.
    unit.Answer("?", {{48, "OK\r"}});
    int taken = 0;
    for (int i = 0; i < 40; ++i) {
        char command[12] = "?";
        char expected[3] = "OK";
        if (form->CommPort_Command(command, expected, 50)) ++taken;
    }
    Row("reply complete 2 ms before a 50 ms limit", std::to_string(taken) + " of 40", "-", "all taken", taken == 40);
    delete form;
    // Removes the temporary port folder; the exit status stays 0 whatever rm returns.
    std::string command = std::string("rm -rf ") + folder;
    (void)!system(command.c_str());
    return 0;
}
