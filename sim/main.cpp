// kx7-sim: a simulated KX7 unit, published as a COM port number, for demos
// and manual work. Runs until interrupted and prints each command.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SimUnit.h"

namespace {

volatile sig_atomic_t Stop = 0;

std::string Variable(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

// The folder in which kx7-cal looks up COM numbers.
std::string PortFolder()
{
    std::string folder = Variable("KX7_COM_DIR");
    if (!folder.empty()) return folder;
    std::string config = Variable("XDG_CONFIG_HOME");
    if (config.empty()) config = Variable("HOME") + "/.config";
    return config + "/kx7-cal/ports";
}

void OnSignal(int)
{
    Stop = 1;
}

// A command as it can be read on a terminal: other bytes as \xNN.
std::string Printable(const std::string& command)
{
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

bool Number(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    long parsed = strtol(text, &end, 10);
    if (!*text || *end || parsed < low || parsed > high) return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int port = 3;
    int fullScale = 50000;
    int calibrationMs = 1500;
    char code = '1';
    std::string folder = PortFolder();
    std::string id = "V102";
    bool quiet = false;
    bool paced = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (option == "--help" || option == "-h") {
            Usage(stdout);
            return 0;
        } else if (option == "--version") {
            printf("kx7-sim %s\n", KX7_VERSION);
            return 0;
        } else if (option == "--quiet") {
            quiet = true;
        } else if (option == "--paced") {
            paced = true;
        } else if (!value) {
            ok = false;
        } else if (option == "--com") {
            ok = Number(value, 1, 99, port), ++i;
        } else if (option == "--dir") {
            folder = value, ++i;
        } else if (option == "--id") {
            id = value, ++i;
            ok = id.size() == 4;
        } else if (option == "--fs") {
            ok = Number(value, 1000, 500000, fullScale), ++i;
        } else if (option == "--freq") {
            code = value[0], ++i;
            ok = strlen(value) == 1 && (isdigit(static_cast<unsigned char>(code)) || code == 'A');
        } else if (option == "--cal-ms") {
            ok = Number(value, 0, 60000, calibrationMs), ++i;
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "kx7-sim: bad option or value: %s\n", option.c_str());
            Usage(stderr);
            return 2;
        }
    }

    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGHUP, OnSignal);
    try {
        kx7sim::SimUnit unit(folder, port);
        unit.SetIdentification(id);
        unit.SetFullScale(fullScale);
        unit.SetFrequencyCode(code);
        unit.SetCalibrationMs(calibrationMs);
        unit.SetPaced(paced);
        printf("kx7-sim: KX7 unit on COM%d (%s -> %s); Ctrl+C ends it\n", port, unit.LinkPath().c_str(),
               unit.SlavePath().c_str());
        fflush(stdout);
        size_t shown = 0;
        while (!Stop && !unit.Gone()) {
            unit.WaitForCommands(shown + 1, 200);
            std::vector<kx7sim::Received> log = unit.Log();
            for (; shown < log.size(); ++shown) {
                if (!quiet) printf("%10.3f  %s\n", log[shown].Seconds, Printable(log[shown].Command).c_str());
            }
            fflush(stdout);
        }
    } catch (const std::exception& error) {
        fprintf(stderr, "kx7-sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
