// Runs the serial component through a script given on the command line, one
// step an argument, and prints one line a step: its name, its result, the
// milliseconds it took and, for a read, the bytes it stored. Bytes are
// written as in C ("\r", "\x41"), in the script as in the output, so that
// every line stays one word a field.
//
//   connect PORT SPEED     SetPort, SetBaudRate (38400 or 115200), Connect
//   connected              1 while the port is open
//   flush                  FlushBuffers of both queues
//   send TEXT              SendZString
//   read COUNT LIMIT       ReadData_inTime
//   disconnect             Disconnect
//   disconnect-after MS    Disconnect from a timer's message, MS from now
//   output-timeout MS      sets OutputTimeout
//   sleep MS               lets MS pass without reading
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "CPDrv.h"
#include "Windows.h"

namespace {

TCommPortDriver* Port = nullptr;

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string Unescaped(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
        } else if (text[++i] == 'r') {
            bytes += '\r';
        } else if (text[i] == 'n') {
            bytes += '\n';
        } else if (text[i] == 'x' && i + 2 < text.size()) {
            bytes += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::string Escaped(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        text += c == '\r' ? std::string("\\r") : c > ' ' && c < 0x7F && c != '\\' ? std::string(1, c) : hex;
    }
    return text;
}

void CALLBACK DisconnectNow(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    Port->Disconnect();
}

TBaudRate RateOf(int speed)
{
    return speed == 38400 ? br38400 : br115200;
}

// The step's result, and the bytes it stored.
int Run(const std::string& name, std::istringstream& args, std::string& bytes)
{
    if (name == "connect") {
        int number = 0;
        int speed = 0;
        args >> number >> speed;
        Port->SetPort(number);
        Port->SetBaudRate(RateOf(speed));
        return Port->Connect();
    }
    if (name == "connected") return Port->Connected();
    if (name == "flush") return Port->FlushBuffers(true, true);
    if (name == "disconnect") {
        Port->Disconnect();
        return 1;
    }
    std::string text;
    args >> text;
    int value = atoi(text.c_str());
    if (name == "send") return Port->SendZString(Unescaped(text).c_str());
    if (name == "disconnect-after") return SetTimer(nullptr, 0, static_cast<UINT>(value), DisconnectNow) != 0;
    if (name == "output-timeout") {
        Port->OutputTimeout = value;
        return 1;
    }
    if (name == "sleep") {
        Sleep(static_cast<DWORD>(value));
        return 1;
    }
    if (name == "read") {
        int limit = 0;
        args >> limit;
        std::string buffer(static_cast<size_t>(value), '\0');
        int got = Port->ReadData_inTime(&buffer[0], value, limit);
        bytes = buffer.substr(0, static_cast<size_t>(got > 0 ? got : 0));
        return got;
    }
    fprintf(stderr, "unknown step %s\n", name.c_str());
    exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    TApplication application("SerialProbe");
    Application = &application;
    TCommPortDriver port(nullptr);
    Port = &port;
    for (int i = 1; i < argc; ++i) {
        std::istringstream args(argv[i]);
        std::string name;
        args >> name;
        std::string bytes;
        double start = Now();
        int result = Run(name, args, bytes);
        double ms = Now() - start;
        printf("%s %d %.3f %s\n", name.c_str(), result, ms, Escaped(bytes).c_str());
        fflush(stdout);
    }
    Application = nullptr;
    return 0;
}
