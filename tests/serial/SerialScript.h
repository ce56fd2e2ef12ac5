// Steps on the serial component, one a text, as the serial tests give them
// on both builds: the Linux tests run them in-process, the Windows build's
// SerialProbe.exe under Wine. Bytes are written as in C ("\r", "\x41") in a
// step as in its outcome, so that every field stays one word.
//
//   connect PORT SPEED     SetPort, SetBaudRate (38400 or 115200), Connect
//   connected              1 while the port is open
//   port                   the component's Port; PortName as the bytes
//   set-port N             SetPort alone, then as "port"
//   flush                  FlushBuffers of both queues
//   send TEXT              SendZString
//   read COUNT LIMIT       ReadData_inTime; the bytes stored
//   timeout                the component's InputTimeout
//   disconnect             Disconnect
//   disconnect-after MS    Disconnect from a window message, MS from now
//   output-timeout MS      sets OutputTimeout
//   sleep MS               lets MS pass without reading
#pragma once

#include <functional>
#include <string>

#include "CPDrv.h"

struct StepOutcome {
    int Result = -1;
    double Ms = 0;
    std::string Bytes;
};

// Runs `act` from the window's messages, ms from now.
using MessageTimer = std::function<void(int ms, std::function<void()> act)>;

// Runs the step on the port and measures it; a step it does not know ends
// the process with exit code 2.
StepOutcome RunStep(TCommPortDriver& port, const std::string& step, const MessageTimer& timer);

// A step's outcome as one line: its command word, result, milliseconds and
// bytes; and back.
std::string OutcomeLine(const std::string& step, const StepOutcome& outcome);
StepOutcome OutcomeOf(const std::string& line);

std::string Escaped(const std::string& bytes);
std::string Unescaped(const std::string& text);
