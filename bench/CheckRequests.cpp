/*
 * Runs one check per input line until end of input; only the exact text 38400 picks 38400 baud,
 * and any other line picks 115200.
 */
#include "CheckRequests.h"

#include <cstdio>
#include <iostream>
#include <string>

void ServeCheckRequests(const std::function<bool(int baud, double& ms)>& check)
{
    for (std::string speed; std::getline(std::cin, speed);) {
        double ms = 0;
        bool identified = check(speed == "38400" ? 38400 : 115200, ms);
        printf("%.4f %s\n", ms, identified ? "ok" : "fail");
        fflush(stdout);
    }
}
