/*
 * Implements the bare check: the port is opened raw, and each exchange purges both queues, writes
 * a command and polls until exactly the expected reply bytes have arrived. The check times five
 * such exchanges from the opening on.
 */
#include "Bare.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Table.h"

int OpenBare(const std::string& device, speed_t speed)
{
    // O_NONBLOCK makes read return EAGAIN instead of blocking, and poll does all the waiting.
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    cfsetspeed(&raw, speed);
    tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

bool BareExchange(int fd, const char* command, size_t replyLength)
{
    tcflush(fd, TCIOFLUSH);
    (void)!write(fd, command, strlen(command));
    // Sixteen bytes hold the longest reply asked for, which is 7.
    char reply[16];
    size_t got = 0;
    while (got < replyLength) {
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, 1000) <= 0) return false;
        ssize_t n = read(fd, reply + got, replyLength - got);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return false;  // the unit has gone
        if (n > 0) got += static_cast<size_t>(n);
    }
    return true;
}

bool BareCheck(const std::string& device, int baud, double& ms)
{
    auto begin = Clock::now();
    int fd = OpenBare(device, baud == 38400 ? B38400 : B115200);
    // The && chain stops at the first failed exchange, so ms then runs only up to the failure. A
    // failed open skips every exchange.
    bool whole = fd >= 0 && BareExchange(fd, "?\r", 3) && BareExchange(fd, "U?\r", 4) &&
                 BareExchange(fd, "V?\r", 5) && BareExchange(fd, "F?\r", 3) && BareExchange(fd, "D?\r", 7);
    ms = Ms(Clock::now() - begin);
    if (fd >= 0) close(fd);
    return whole;
}
