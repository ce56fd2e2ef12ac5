// A program that runs connection checks on request: the tool's check in a
// process of its own, or a peer written on another serial library. One line
// to it names the line speed and starts a check; one line back gives the
// check's duration in ms, as the program timed it, and whether the unit
// was identified.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class CheckProgram {
public:
    CheckProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    // Ends its input, upon which the program ends.
    ~CheckProgram();
    CheckProgram(const CheckProgram&) = delete;
    CheckProgram& operator=(const CheckProgram&) = delete;

    // One check at baud: false when the unit was not identified, or the
    // program gave no answer within 5 s (it has gone, or hangs).
    bool Check(int baud, double& ms);

private:
    pid_t FPid = -1;
    int FInput = -1;
    int FOutput = -1;
    std::string FPending;
};
