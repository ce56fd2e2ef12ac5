/*
 * Turns one text step into a call on a TCommPortDriver, and its outcome into one line of words and
 * back. RunStep splits off the command word, lets Run dispatch on it and times only that call with
 * the steady clock. OutcomeLine and OutcomeOf write and parse the line, with Escaped and Unescaped
 * keeping the bytes field free of spaces.
 */
#include "SerialScript.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

TBaudRate RateOf(int speed)
{
    // Any other speed, including a missing one read as 0, selects 115200.
    return speed == 38400 ? br38400 : br115200;
}

// The step's result, and the bytes it gives.
int Run(TCommPortDriver& port, const std::string& name, std::istringstream& args, std::string& bytes,
        const MessageTimer& timer)
{
    if (name == "connect") {
        int number = 0;
        int speed = 0;
        args >> number >> speed;
        port.SetPort(number);
        port.SetBaudRate(RateOf(speed));
        return port.Connect();
    }
    if (name == "connected") return port.Connected();
    if (name == "flush") return port.FlushBuffers(true, true);
    if (name == "timeout") return port.InputTimeout;
    if (name == "disconnect") {
        port.Disconnect();
        return 1;
    }
    if (name == "set-port" || name == "port") {
        int number = 0;
        // A "set-port" with no number leaves the port alone and so acts as "port".
        if (name == "set-port" && args >> number) port.SetPort(number);
        bytes = port.PortName.Bytes();
        return port.Port;
    }
    std::string text;
    args >> text;
    // Each step below takes at most one word plus a limit; atoi gives 0 for a word that is not a
    // number.
    int value = atoi(text.c_str());
    if (name == "send") return port.SendZString(Unescaped(text).c_str());
    if (name == "disconnect-after") {
        timer(value, [&port] { port.Disconnect(); });
        return 1;
    }
    if (name == "output-timeout") {
        port.OutputTimeout = value;
        return 1;
    }
    if (name == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(value));
        return 1;
    }
    if (name == "read") {
        int limit = 0;
        args >> limit;
        std::string buffer(static_cast<size_t>(value), '\0');
        int got = port.ReadData_inTime(&buffer[0], value, limit);
        // A negative result stores no bytes, not part of the buffer.
        bytes = buffer.substr(0, static_cast<size_t>(got > 0 ? got : 0));
        return got;
    }
    fprintf(stderr, "unknown step %s\n", name.c_str());
    exit(2);
}

}  // namespace

StepOutcome RunStep(TCommPortDriver& port, const std::string& step, const MessageTimer& timer)
{
    std::istringstream args(step);
    std::string name;
    args >> name;
    StepOutcome outcome;
    auto start = std::chrono::steady_clock::now();
    outcome.Result = Run(port, name, args, outcome.Bytes, timer);
    outcome.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

std::string OutcomeLine(const std::string& step, const StepOutcome& outcome)
{
    char line[64];
    snprintf(line, sizeof line, " %d %.3f ", outcome.Result, outcome.Ms);
    return step.substr(0, step.find(' ')) + line + Escaped(outcome.Bytes);
}

StepOutcome OutcomeOf(const std::string& line)
{
    std::istringstream fields(line);
    std::string name;
    std::string bytes;
    StepOutcome outcome;
    // With no bytes field the last extraction fails and bytes stays empty, which matches what
    // Escaped gives for no bytes.
    fields >> name >> outcome.Result >> outcome.Ms >> bytes;
    outcome.Bytes = Unescaped(bytes);
    return outcome;
}

std::string Escaped(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        // Space, backslash and every unprintable byte except '\r' become "\x" and two lowercase
        // hex digits, so the field never holds a space.
        text += c == '\r' ? std::string("\\r") : c > ' ' && c < 0x7F && c != '\\' ? std::string(1, c) : hex;
    }
    return text;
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
