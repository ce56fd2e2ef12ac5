// The connection check's exchanges written directly on termios and poll():
// the floor of this machine's pseudo-terminals, the reference of the
// benchmark's figures.
#pragma once

#include <termios.h>

#include <string>

// The terminal opened raw at the given speed, as the check sets a port up.
int OpenBare(const std::string& device, speed_t speed = B115200);
// One exchange: both queues purged, the command sent, then exactly the
// reply's bytes read. A unit silent for a second, or gone, ends it with
// false, so that a broken run cannot hang.
bool BareExchange(int fd, const char* command, size_t replyLength);
// The check's five exchanges, each reply with its end mark, from the
// opening to the last reply: its duration in ms. False when a reply did
// not come whole.
bool BareCheck(const std::string& device, int baud, double& ms);
