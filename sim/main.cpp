// kx7-sim: a simulated KX7 unit, published as a COM port number, for demos
// and manual work. Runs until interrupted and prints each command.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PortFolder.h"
#include "SimUnit.h"

namespace {

// Set only by OnSignal and read by the main loop. The loop wakes at least every 200 ms, so a
// signal ends the run within about that time, and the unit's destructor then runs in the normal
// flow.
volatile sig_atomic_t Stop = 0;

// The handler only raises the flag. It is installed for SIGINT, SIGTERM and SIGHUP, so any of
// these ends the run the same way.
void OnSignal(int)
{
    Stop = 1;
}

// A command as it can be read on a terminal: other bytes as \xNN.
std::string Printable(const std::string& command)
{
    // Bytes from 0x20 to 0x7E pass unchanged, and every other byte becomes four characters. For
    // example, the byte 0x01 becomes "\x01" and "D?" stays "D?". Five bytes at most, including the
    // NUL, fit in escaped[8].
    std::string text;
    for (unsigned char byte : command) {
        char escaped[8];
        snprintf(escaped, sizeof escaped, byte >= 0x20 && byte < 0x7F ? "%c" : "\\x%02X", byte);
        text += escaped;
    }
    return text;
}

void Usage(FILE* out)
{
    fprintf(out,
            "usage: kx7-sim [--com N] [--dir FOLDER] [--id TEXT] [--fs VALUE] [--freq CODE]\n"
            "               [--cal-ms MS] [--paced] [--quiet]\n"
            "       kx7-sim --help | --version\n"
            "  --com N      publish the unit as COM number N (default 3)\n"
            "  --dir FOLDER port folder (default: the one kx7-cal uses, %s)\n"
            "  --id TEXT    four-character identification answered to \"V?\" (default V102)\n"
            "  --fs VALUE   full-scale display value, 1000 to 500000 (default 50000)\n"
            "  --freq CODE  frequency code 0-9 or A (default 1, 10 Hz)\n"
            "  --cal-ms MS  time a calibration takes (default 1500)\n"
            "  --paced      send each byte at the line speed the port is set to\n"
            "  --quiet      do not print the commands received\n"
            "  --version    print the version and end\n",
            PortFolder().c_str());
}

// Accepts the whole text only as a decimal number within low..high. Empty text fails on !*text,
// and "12x" fails because end stops at the 'x'. An out-of-range long, clamped by strtol, fails the
// range test. On failure, value keeps what it held.
bool Number(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    long parsed = strtol(text, &end, 10);
    if (!*text || *end || parsed < low || parsed > high) return false;
    value = static_cast<int>(parsed);
    return true;
}

// The options' values, as given or by default.
struct Settings {
    // These defaults match the values SimUnit starts with, so each setter call in main leaves the
    // unit unchanged unless an option was given.
    int Port = 3;
    int FullScale = 50000;
    int CalibrationMs = 1500;
    char Code = '1';
    std::string Folder = PortFolder();
    std::string Id = "V102";
    bool Quiet = false;
    bool Paced = false;
};

// Each long option maps to a one-character code that Take and main switch on. The short-option
// string passed to getopt_long is just "h", so only --help also has a short form. The all-null
// entry ends the table, as getopt_long requires.
const option Options[] = {
    {"com", required_argument, nullptr, 'c'},   {"dir", required_argument, nullptr, 'd'},
    {"id", required_argument, nullptr, 'i'},    {"fs", required_argument, nullptr, 'f'},
    {"freq", required_argument, nullptr, 'F'},  {"cal-ms", required_argument, nullptr, 'm'},
    {"paced", no_argument, nullptr, 'p'},       {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Whether the option's value is one it takes.
bool Take(int option, const char* value, Settings& settings)
{
    // Returns false both for a value it refuses and for a code it does not know. The caller then
    // ends with BadOption. Settings may already hold the refused value by then, but it is never
    // used.
    switch (option) {
    case 'c': return Number(value, 1, 99, settings.Port);
    case 'd': settings.Folder = value; return true;
    case 'i': settings.Id = value; return settings.Id.size() == 4;
    case 'f': return Number(value, 1000, 500000, settings.FullScale);
    case 'F':
        settings.Code = value[0];
        // The code must be exactly one character, a digit or an upper-case 'A'. So "A" is taken,
        // while "a" and "10" are refused.
        return strlen(value) == 1 && (isdigit(static_cast<unsigned char>(settings.Code)) || settings.Code == 'A');
    case 'm': return Number(value, 0, 60000, settings.CalibrationMs);
    case 'p': settings.Paced = true; return true;
    case 'q': settings.Quiet = true; return true;
    }
    return false;
}

int BadOption(const std::string& option)
{
    fprintf(stderr, "kx7-sim: bad option or value: %s\n", option.c_str());
    Usage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    // With opterr at 0, getopt_long prints nothing itself, so a bad option yields the single
    // BadOption message. index is reset to -1 each round because getopt_long sets it only when it
    // matches a long option.
    opterr = 0;
    int index = -1;
    for (int option; (option = getopt_long(argc, argv, "h", Options, &index)) != -1; index = -1) {
        if (option == 'h') {
            Usage(stdout);
            return 0;
        }
        if (option == 'V') {
            printf("kx7-sim %s\n", KX7_VERSION);
            return 0;
        }
        // '?' means an unknown option or a missing value. The word just consumed, argv[optind -
        // 1], is the one reported.
        if (option == '?') return BadOption(argv[optind - 1]);
        // Only the long options take values, so index here points at the matching row of Options,
        // and its name is reported with "--" in front.
        if (!Take(option, optarg, settings)) return BadOption(std::string("--") + Options[index].name);
    }
    // getopt_long moves the words that are not options to the end, so any left from optind onward
    // are refused as a whole.
    if (optind < argc) return BadOption(argv[optind]);

    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGHUP, OnSignal);
    try {
        // The constructor publishes the link in the folder and may throw; the catch below turns
        // that into exit status 1.
        kx7sim::SimUnit unit(settings.Folder, settings.Port);
        unit.SetIdentification(settings.Id);
        unit.SetFullScale(settings.FullScale);
        unit.SetFrequencyCode(settings.Code);
        unit.SetCalibrationMs(settings.CalibrationMs);
        unit.SetPaced(settings.Paced);
        printf("kx7-sim: KX7 unit on COM%d (%s -> %s); Ctrl+C ends it\n", settings.Port, unit.LinkPath().c_str(),
               unit.SlavePath().c_str());
        fflush(stdout);
        // Ends on a signal or when the unit's line has gone. TakeLog empties the log on each pass,
        // so a long run keeps no history, and each command is printed once.
        while (!Stop && !unit.Gone()) {
            unit.WaitForCommands(1, 200);
            for (const kx7sim::Received& received : unit.TakeLog()) {
                // Seconds are counted from when the unit started and printed to the millisecond.
                if (!settings.Quiet) printf("%10.3f  %s\n", received.Seconds, Printable(received.Command).c_str());
            }
            fflush(stdout);
        }
    } catch (const std::exception& error) {
        fprintf(stderr, "kx7-sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
