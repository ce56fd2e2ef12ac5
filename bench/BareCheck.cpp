// The bare termios check in a process of its own, driven by the benchmark
// as the tool's check and its peers are (CheckRequests.h):
//   bare_check DEVICE
#include "Bare.h"
#include "CheckRequests.h"

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    std::string device = argv[1];
    ServeCheckRequests([&](int baud, double& ms) { return BareCheck(device, baud, ms); });
    return 0;
}
