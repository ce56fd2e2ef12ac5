// The side of a check program that the benchmark drives (Peers.h): each
// line on standard input names a line speed (115200 or 38400) and starts
// one check; each line on standard output gives its duration in ms and
// "ok" when the unit was identified. Returns at the end of the input.
#pragma once

#include <functional>

void ServeCheckRequests(const std::function<bool(int baud, double& ms)>& check);
